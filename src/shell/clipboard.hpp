// The clipboard for secrets. A secret is offered on the CLIPBOARD selection under the usual text targets and under
// "x-kde-passwordManagerHint" with the value "secret", which tells clipboard managers to pass it by. It is offered
// without permission to store it: when the owner goes away, the secret goes with it. The shell's copy of the secret is
// wiped as soon as the clipboard passes to someone else or is cleared. Main loop only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>

#include "result.hpp"
#include "secret.hpp"

namespace korvalune::shell {

inline constexpr const char* kPasswordManagerHintTarget = "x-kde-passwordManagerHint";
inline constexpr std::string_view kPasswordManagerHintValue = "secret";

class SecretClipboard {
 public:
  // The CLIPBOARD selection of `display`.
  explicit SecretClipboard(GdkDisplay* display);
  ~SecretClipboard();
  SecretClipboard(const SecretClipboard&) = delete;
  SecretClipboard& operator=(const SecretClipboard&) = delete;

  [[nodiscard]] Status write(const SecretString& text);
  // Asks for the clipboard's current text; `done` gets it later on the main loop (absent: no text, or unreadable).
  void request_text(std::function<void(std::optional<SecretString>)> done);
  // Empties the clipboard, whoever holds it.
  [[nodiscard]] Status clear();
  // Empties the clipboard when it still holds the last secret written here (the window is closing).
  void clear_if_still_ours();
  // Whether a secret written here is still on offer (false once the clipboard has passed on and the copy is wiped).
  bool holds_secret() const { return offer_ != nullptr; }

 private:
  struct Offer;
  static void on_get(GtkClipboard* clipboard, GtkSelectionData* data, guint info, gpointer offer);
  static void on_clear(GtkClipboard* clipboard, gpointer offer);

  GtkClipboard* clipboard_;
  // The secret on offer while this clipboard owns the selection; its own on_clear frees it.
  Offer* offer_ = nullptr;
};

}  // namespace korvalune::shell
