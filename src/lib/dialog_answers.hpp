// Answers for native file dialogs, queued by the end-to-end tests in place of a person at the dialog.
//
// Only a process under automation has a queue (the shell makes one when KVL_AUTOMATION=1 and hands it out through
// ShellServices::dialog_answers); elsewhere every dialog is the real one. With a queue, no dialog is shown: each one
// is recorded and takes the oldest queued answer, a path or "cancelled"; a dialog that finds the queue empty counts
// as cancelled, so that a test never waits on a window nobody sees.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/shell_services.hpp"

namespace korvalune {

// What a dialog asked for, as the tests read it back.
struct DialogRequest {
  enum class Kind { OpenFile, SaveFile, PickFolder };
  Kind kind = Kind::OpenFile;
  std::string title;
  std::string default_name;
  std::vector<FileFilter> filters;
};

std::string_view dialog_kind_name(DialogRequest::Kind kind);

class DialogAnswers {
 public:
  // The text that stands for a dismissed dialog in the queue.
  static constexpr std::string_view kCancelled = "cancelled";

  void queue(std::vector<std::string> answers);
  // Records the request and answers it: the chosen path, or nothing for a dismissed dialog.
  std::optional<std::string> answer(DialogRequest request);
  // The requests recorded since the last call, oldest first.
  std::vector<DialogRequest> take_requests();

 private:
  std::mutex mutex_;
  std::deque<std::string> answers_;      // guarded by mutex_
  std::vector<DialogRequest> requests_;  // guarded by mutex_
};

// The queue of a process: present only under automation.
std::unique_ptr<DialogAnswers> dialog_answers_for(bool automation);

}  // namespace korvalune
