// Native file dialogs (GtkFileChooserNative), shown without a nested main loop: the answer arrives in a callback.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/dialog_answers.hpp"
#include "lib/shell_services.hpp"

namespace korvalune::shell {

struct DialogSpec {
  enum class Kind { OpenFile, SaveFile, PickFolder };
  Kind kind = Kind::OpenFile;
  std::string title;
  std::string default_name;    // save only: the proposed file name
  std::string default_folder;  // optional starting folder
  std::vector<FileFilter> filters;
};

// Shows the dialog on the main loop; `done` gets the chosen local path, or nothing when the user cancels. Every
// chosen path is remembered as one the page may later reach. With the tests' queue of answers (`seam`, only under
// automation) no dialog is shown: the request is recorded and the queue answers it.
void show_file_dialog(GtkWindow* parent, const DialogSpec& spec, DialogAnswers* seam,
                      std::function<void(std::optional<std::string>)> done);

}  // namespace korvalune::shell
