/*
 * Turns answers given through callbacks into futures that a test can wait on. Each callback shares
 * ownership of its promise, so a reply that arrives after the wait has ended still finds it alive.
 */
#include "support/command_calls.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace korvalune::testkit {

std::optional<Answer> dispatch_and_wait(Dispatcher& dispatcher, Call call) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  call.reply = [promise](Result<std::string> r) {
    // The thread id is read inside the callback, so it names the replying thread, not the waiting
    // one.
    promise->set_value(Answer{std::move(r), std::this_thread::get_id()});
  };
  if (!dispatcher.dispatch(std::move(call))) return std::nullopt;
  if (future.wait_for(kAnswerWait) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    // The empty thread id matches no running thread.
    return Answer{fail("no answer"), {}};
  }
  return future.get();
}

std::string answer_text(Dispatcher& dispatcher, std::string name, std::string body) {
  auto a = dispatch_and_wait(dispatcher, Call{std::move(name), std::move(body), {}});
  if (!a) return "NOT FOUND";
  return a->result ? *a->result : "ERR:" + a->result.error();
}

std::future<Result<std::string>> start_invoke(Backend& backend, std::string name, std::string args_json) {
  auto answer = std::make_shared<std::promise<Result<std::string>>>();
  auto future = answer->get_future();
  backend.invoke(std::move(name), std::move(args_json),
                 [answer](Result<std::string> r) { answer->set_value(std::move(r)); });
  return future;
}

Result<std::string> invoke_and_wait(Backend& backend, std::string name, std::string args_json) {
  auto future = start_invoke(backend, std::move(name), std::move(args_json));
  // Unlike dispatch_and_wait, a timeout here does not fail the test itself; the caller must check
  // the result.
  if (future.wait_for(kAnswerWait) != std::future_status::ready) return fail("no answer");
  return future.get();
}

}  // namespace korvalune::testkit
