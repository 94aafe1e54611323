// The end-to-end tests' seam commands: unknown unless the backend is asked for them, and what each does when it is.
#include "lib/e2e_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/backend.hpp"
#include "lib/dispatcher.hpp"
#include "support/command_calls.hpp"
#include "support/temp_dir.hpp"

namespace korvalune {
namespace {

// A shell without dialogs that records the events pushed to the page and the thread that pushed each.
class RecordingShell final : public testkit::NullShell {
 public:
  struct Event {
    std::string name;
    std::string payload;
    std::thread::id thread;
  };

  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json), std::this_thread::get_id()});
  }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;  // guarded by mutex_
};

std::future<Result<std::string>> start_call(Backend& backend, std::string name, std::string args) {
  return testkit::start_invoke(backend, std::move(name), std::move(args));
}

Result<std::string> call(Backend& backend, std::string name, std::string args) {
  return testkit::invoke_and_wait(backend, std::move(name), std::move(args));
}

class E2eCommands : public ::testing::Test {
 protected:
  std::unique_ptr<Backend> start(bool e2e_commands) {
    auto backend = Backend::start({"korvalune", "--data-dir", dir_.path().string()}, shell_,
                                  {.log_to_stdout = false, .e2e_commands = e2e_commands});
    EXPECT_TRUE(backend) << backend.error();
    return backend ? std::move(*backend) : nullptr;
  }

  testkit::TempDir dir_;
  RecordingShell shell_;
};

TEST_F(E2eCommands, AreUnknownWhenTheBackendIsNotAskedForThem) {
  auto backend = start(false);
  ASSERT_TRUE(backend);
  for (const char* name : {"e2e_sleep", "e2e_echo_async", "e2e_emit", "e2e_keepass_port", "e2e_dialog_answer"}) {
    EXPECT_EQ(call(*backend, name, R"({"ms":0,"value":1,"event":"x","payload":null,"port":0})").error(),
              fmt::format("Command {} not found", name));
  }
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(E2eCommands, DialogAnswerIsTakenOnceAndNullMeansCancelled) {
  auto backend = start(true);
  ASSERT_TRUE(backend);
  EXPECT_FALSE(e2e::take_dialog_answer().has_value());
  EXPECT_EQ(call(*backend, "e2e_dialog_answer", R"({"path":"/tmp/look.json"})"), "null");
  EXPECT_EQ(e2e::take_dialog_answer(), std::optional<std::string>("/tmp/look.json"));
  EXPECT_FALSE(e2e::take_dialog_answer().has_value());
  EXPECT_EQ(call(*backend, "e2e_dialog_answer", R"({"path":null})"), "null");
  auto cancelled = e2e::take_dialog_answer();
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(cancelled->has_value());
}

TEST_F(E2eCommands, SleepAnswersAfterItsTimeAndRefusesTimesOutOfRange) {
  auto backend = start(true);
  ASSERT_TRUE(backend);
  EXPECT_EQ(call(*backend, "e2e_sleep", R"({"ms":20})"), "null");
  EXPECT_EQ(call(*backend, "e2e_sleep", R"({"ms":5001})").error(), "e2e_sleep: ms must be between 0 and 5000");
  EXPECT_EQ(call(*backend, "e2e_sleep", R"({"ms":-1})").error(), "e2e_sleep: ms must be between 0 and 5000");
  EXPECT_EQ(call(*backend, "e2e_sleep", "{}").error(),
            "invalid args `ms` for command `e2e_sleep`: command e2e_sleep missing required key ms");
}

TEST_F(E2eCommands, EchoAnswersWhileTheCommandThreadSleeps) {
  auto backend = start(true);
  ASSERT_TRUE(backend);
  auto sleeping = start_call(*backend, "e2e_sleep", R"({"ms":1500})");
  EXPECT_EQ(call(*backend, "e2e_echo_async", R"({"value":{"b":[1,"two",null],"a":true}})"),
            R"({"b":[1,"two",null],"a":true})");
  EXPECT_EQ(sleeping.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_EQ(sleeping.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(sleeping.get(), "null");
}

TEST_F(E2eCommands, EmitPushesThePayloadFromATaskThread) {
  auto backend = start(true);
  ASSERT_TRUE(backend);
  EXPECT_EQ(call(*backend, "e2e_emit", R"({"event":"e2e://probe","payload":{"z":1,"a":"é"}})"), "null");
  auto events = shell_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "e2e://probe");
  EXPECT_EQ(events[0].payload, R"({"z":1,"a":"é"})");
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
}

TEST(E2eSeamRows, StayOutsideThePagesCatalogue) {
  for (const CatalogueEntry& entry : command_catalogue()) EXPECT_FALSE(entry.name.starts_with("e2e_")) << entry.name;
  Runtime runtime;
  RecordingShell shell;
  Dispatcher dispatcher(runtime, shell, nullptr);
  auto row = [](std::string name) { return cmd::cmd_sync(std::move(name), cmd::params(), [] {}); };
  EXPECT_THROW(dispatcher.add_test_seam_row(row("get_app_features")), std::logic_error);  // no seam prefix
  EXPECT_THROW(dispatcher.add_test_seam_row(row("sleep")), std::logic_error);
  EXPECT_EQ(dispatcher.find("sleep"), nullptr);
  dispatcher.add_test_seam_row(row("e2e_probe"));
  EXPECT_NE(dispatcher.find("e2e_probe"), nullptr);
}

}  // namespace
}  // namespace korvalune
