/*
 * Pairs each dialog request with the oldest queued answer and logs the request for later reading,
 * with one mutex over both lists.
 */
#include "lib/dialog_answers.hpp"

#include <utility>

namespace korvalune {

std::string_view dialog_kind_name(DialogRequest::Kind kind) {
  switch (kind) {
    case DialogRequest::Kind::OpenFile:
      return "open";
    case DialogRequest::Kind::SaveFile:
      return "save";
    case DialogRequest::Kind::PickFolder:
      return "folder";
  }
  return "open";
}

void DialogAnswers::queue(std::vector<std::string> answers) {
  std::lock_guard lock(mutex_);
  for (auto& a : answers) answers_.push_back(std::move(a));
}

std::optional<std::string> DialogAnswers::answer(DialogRequest request) {
  std::lock_guard lock(mutex_);
  // Recorded before the empty check, so an unanswered dialog still reaches take_requests.
  requests_.push_back(std::move(request));
  if (answers_.empty()) return std::nullopt;
  std::string next = std::move(answers_.front());
  answers_.pop_front();
  // Already popped: with "cancelled" then "a.txt" queued, the next call returns "a.txt".
  if (next == kCancelled) return std::nullopt;
  return next;
}

std::vector<DialogRequest> DialogAnswers::take_requests() {
  std::lock_guard lock(mutex_);
  // Leaves an empty list, so no request is returned twice.
  return std::exchange(requests_, {});
}

std::unique_ptr<DialogAnswers> dialog_answers_for(bool automation) {
  // Null without automation; callers must check.
  return automation ? std::make_unique<DialogAnswers>() : nullptr;
}

}  // namespace korvalune
