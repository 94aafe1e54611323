/*
 * Asks the user for a file or folder through GTK's native chooser, or takes the answer from the
 * seam when one is given. Either way a chosen path is remembered in the configuration before
 * `done` receives it. With the chooser, show_file_dialog returns at once and on_response finishes
 * the work later; with the seam, `done` runs before it returns.
 */
#include "shell/dialogs.hpp"

#include <memory>

#include "db/config.hpp"

namespace korvalune::shell {

namespace {

// Carries `done` through the signal's bare data pointer; on_response frees it.
struct Pending {
  std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::optional<std::string> path;
  // Cancelling, closing the dialog and a choice without a file name all leave `path` empty.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
      // Comes before `done`, so a page that uses the path as soon as it has the answer finds it
      // already remembered.
      db::remember_dialog_path(*path);
    }
  }
  // Drops the reference that show_file_dialog got when it created the dialog and left for this
  // handler.
  g_object_unref(dialog);
  pending->done(std::move(path));
}

void answer_from_seam(DialogAnswers& seam, const DialogSpec& spec,
                      const std::function<void(std::optional<std::string>)>& done) {
  DialogRequest request;
  request.kind = spec.kind == DialogSpec::Kind::SaveFile     ? DialogRequest::Kind::SaveFile
                 : spec.kind == DialogSpec::Kind::PickFolder ? DialogRequest::Kind::PickFolder
                                                             : DialogRequest::Kind::OpenFile;
  request.title = spec.title;
  request.default_name = spec.default_name;
  request.filters = spec.filters;
  std::optional<std::string> path = seam.answer(std::move(request));
  if (path) db::remember_dialog_path(*path);
  done(std::move(path));
}

}  // namespace

void show_file_dialog(GtkWindow* parent, const DialogSpec& spec, DialogAnswers* seam,
                      std::function<void(std::optional<std::string>)> done) {
  if (seam != nullptr) return answer_from_seam(*seam, spec, done);
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  if (spec.kind == DialogSpec::Kind::SaveFile) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
  } else if (spec.kind == DialogSpec::Kind::PickFolder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(spec.title.empty() ? nullptr : spec.title.c_str(), parent, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);  // every answer is a local path
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (spec.kind == DialogSpec::Kind::SaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!spec.default_name.empty()) gtk_file_chooser_set_current_name(chooser, spec.default_name.c_str());
  }
  if (!spec.default_folder.empty()) gtk_file_chooser_set_current_folder(chooser, spec.default_folder.c_str());
  // A folder picker offers no files to filter, so filters given for it are ignored.
  if (spec.kind != DialogSpec::Kind::PickFolder) {
    for (const auto& filter : spec.filters) {
      GtkFileFilter* f = gtk_file_filter_new();
      gtk_file_filter_set_name(f, filter.name.c_str());
      for (const auto& ext : filter.extensions) {
        // "md" becomes "*.md". A lone "*" stays as it is, since "*.*" would leave out names
        // without a dot.
        std::string pattern = ext == "*" ? std::string("*") : "*." + ext;
        gtk_file_filter_add_pattern(f, pattern.c_str());
      }
      gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
    }
  }
  // Connected before the dialog is shown, so its response finds the handler in place.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace korvalune::shell
