/*
 * Puts a secret on the GTK clipboard, reads the clipboard back and empties it. Each write hands
 * GTK an Offer as callback data: on_get serves pasting programs from it and on_clear deletes it
 * when the selection is given up or lost. The `offer_` pointer follows the live offer, so null
 * means that nothing of ours is on the clipboard. The GtkShell methods at the end carry write,
 * read and clear over to the main loop and bring the result back to the caller.
 */
#include "shell/clipboard.hpp"

#include <memory>
#include <string>

#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"

namespace korvalune::shell {

namespace {

constexpr guint kTextInfo = 0;
constexpr guint kHintInfo = 1;
constexpr std::string_view kCouldNotOwn = "Could not take ownership of the clipboard";

}  // namespace

// Holds its own copy of the text, since GTK asks for it long after write has returned.
struct SecretClipboard::Offer {
  SecretClipboard* owner;
  SecretString text;
};

SecretClipboard::SecretClipboard(GdkDisplay* display)
    : clipboard_(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD)) {}

SecretClipboard::~SecretClipboard() {
  clear_if_still_ours();
  // An offer that on_clear has not yet freed outlives this object; without an owner, its on_clear
  // leaves the destroyed clipboard alone.
  if (offer_ != nullptr) offer_->owner = nullptr;
}

Status SecretClipboard::write(const SecretString& text) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kTextInfo);
  // GTK hands the info number back to on_get, which tells a request for the hint from one for the
  // text.
  gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordManagerHintTarget), 0, kHintInfo);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  // Owned here until GTK accepts it, so a failed takeover frees the copy on return.
  auto offer = std::make_unique<Offer>(Offer{this, text});
  // Taking the selection over ends the previous offer first (its on_clear wipes it).
  const gboolean owned =
      gtk_clipboard_set_with_data(clipboard_, targets, static_cast<guint>(count), &on_get, &on_clear, offer.get());
  gtk_target_table_free(targets, count);
  if (!owned) return fail(std::string(kCouldNotOwn));
  // From here on_clear frees it. Set after the takeover, during which the previous offer's
  // on_clear resets `offer_`.
  offer_ = offer.release();
  return {};
}

void SecretClipboard::on_get(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  const auto* offer = static_cast<const Offer*>(user);
  if (info == kHintInfo) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(kPasswordManagerHintValue.data()),
                           static_cast<gint>(kPasswordManagerHintValue.size()));
    return;
  }
  const std::string_view text = offer->text.view();
  gtk_selection_data_set_text(data, text.data(), static_cast<gint>(text.size()));
}

void SecretClipboard::on_clear(GtkClipboard*, gpointer user) {
  auto* offer = static_cast<Offer*>(user);
  // An offer that is no longer the current one must not reset the pointer to its successor.
  if (offer->owner != nullptr && offer->owner->offer_ == offer) offer->owner->offer_ = nullptr;
  delete offer;  // wipes the secret
}

void SecretClipboard::request_text(std::function<void(std::optional<SecretString>)> done) {
  // GTK's callback carries a bare pointer, so `done` moves to the heap; the callback takes it back
  // and frees it.
  auto* pending = new std::function<void(std::optional<SecretString>)>(std::move(done));
  gtk_clipboard_request_text(
      clipboard_,
      [](GtkClipboard*, const gchar* text, gpointer user) {
        std::unique_ptr<std::function<void(std::optional<SecretString>)>> answer(
            static_cast<std::function<void(std::optional<SecretString>)>*>(user));
        std::optional<SecretString> value;
        if (text != nullptr) {
          std::string_view received(text);
          value.emplace(received);
          // GTK frees its converted copy right after this callback; wipe it first.
          secure_wipe(const_cast<gchar*>(text), received.size());
        }
        (*answer)(std::move(value));
      },
      pending);
}

Status SecretClipboard::clear() {
  // Only the owner can give the selection up; take it over (with nothing on offer) when someone else holds it.
  if (offer_ == nullptr) gtk_clipboard_set_text(clipboard_, "", 0);
  gtk_clipboard_clear(clipboard_);
  gdk_display_flush(gtk_clipboard_get_display(clipboard_));
  return {};
}

void SecretClipboard::clear_if_still_ours() {
  if (offer_ == nullptr) return;
  gtk_clipboard_clear(clipboard_);
  // The window's destroy handler ends the process right after this, and a request still buffered
  // would be lost.
  gdk_display_flush(gtk_clipboard_get_display(clipboard_));
}

// ----- the shell's clipboard services -----

SecretClipboard& GtkShell::secret_clipboard() {
  if (!secret_clipboard_) secret_clipboard_ = std::make_unique<SecretClipboard>(gdk_display_get_default());
  return *secret_clipboard_;
}

Status GtkShell::write_secret_clipboard(const SecretString& text) {
  // `text` can be captured by reference because this call returns only once the write has given
  // its Status.
  return wait_on_main<Status>(
      [this, &text](std::function<void(Status)> done) { done(secret_clipboard().write(text)); });
}

std::optional<SecretString> GtkShell::clipboard_text() {
  return wait_on_main<std::optional<SecretString>>([this](std::function<void(std::optional<SecretString>)> done) {
    secret_clipboard().request_text(std::move(done));
  });
}

Status GtkShell::clear_clipboard() {
  return wait_on_main<Status>([this](std::function<void(Status)> done) { done(secret_clipboard().clear()); });
}

void GtkShell::release_secret_clipboard() {
  // Does not create a clipboard just to clear it.
  if (secret_clipboard_) secret_clipboard_->clear_if_still_ours();
}

}  // namespace korvalune::shell
