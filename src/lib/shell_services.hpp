// What the backend needs of the desktop shell: native dialogs, developer tools, the clipboard for secrets, and pushing
// events to the page.
// The GTK shell implements it; kvl-host implements a headless stand-in.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "secret.hpp"

namespace korvalune {

class DialogAnswers;

struct FileFilter {
  std::string name;                     // shown in the dialog, e.g. "Korvalune appearance"
  std::vector<std::string> extensions;  // without the dot, e.g. {"json"}
};

class ShellServices {
 public:
  static constexpr std::string_view kNoClipboard = "No clipboard is available";

  virtual ~ShellServices() = default;

  // Blocking native dialogs; absent when the user cancels. Safe to call from any thread except the main loop's:
  // the shell runs the dialog on its main loop and waits for the answer.
  virtual std::optional<std::string> pick_open_file(std::string_view title, const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::string> pick_save_file(std::string_view title, std::string_view default_name,
                                                    const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::string> pick_folder() = 0;

  // Opens the web inspector when closed, closes it when open; answers whether it is open afterwards.
  virtual bool toggle_devtools() = 0;

  // Whether the window labelled "main" exists (before the setup step builds it, or after it closed, it does not).
  virtual bool has_main_window() { return true; }

  // Asks the main window to close the way the window manager's close button does (the page gets to save first);
  // returns at once. Only the end-to-end tests ask for it. A shell without a window answers kNoWindow.
  static constexpr std::string_view kNoWindow = "This shell has no window to close";
  [[nodiscard]] virtual Status close_main_window() { return fail(std::string(kNoWindow)); }

  // The system clipboard for secrets, callable from any thread but the main loop's. A secret is offered as plain text
  // (and marked for password managers as a secret) without letting clipboard managers keep it; the shell wipes its
  // copy when the clipboard passes to someone else. Errors are the clipboard's own texts; a shell without a clipboard
  // answers kNoClipboard.
  [[nodiscard]] virtual Status write_secret_clipboard(const SecretString&) { return fail(std::string(kNoClipboard)); }
  // The clipboard's current text; absent when it holds none or cannot be read.
  virtual std::optional<SecretString> clipboard_text() { return std::nullopt; }
  // Empties the clipboard.
  [[nodiscard]] virtual Status clear_clipboard() { return fail(std::string(kNoClipboard)); }
  // The end-to-end tests' queue of dialog answers (lib/dialog_answers.hpp): only under automation, else null.
  virtual DialogAnswers* dialog_answers() { return nullptr; }

  // Pushes an event to the page; callable from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace korvalune
