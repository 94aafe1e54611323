// The end-to-end tests' seam commands: unknown unless the backend is asked for them, and what each does when it is.
#include "lib/e2e_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/backend.hpp"
#include "lib/dialog_answers.hpp"
#include "lib/dispatcher.hpp"
#include "support/command_calls.hpp"
#include "support/temp_dir.hpp"

namespace korvalune {
namespace {

// A shell without dialogs that records the events pushed to the page and the thread that pushed each.
class RecordingShell final : public testkit::NullShell {
 public:
  // The thread is kept beside the name and payload so a test can tell whether an event came from
  // its own thread or from one of the backend's.
  struct Event {
    std::string name;
    std::string payload;
    std::thread::id thread;
  };

  void emit(std::string_view event, std::string payload_json) override {
    // Events arrive on a backend thread while the test reads the list from its own, so both sides
    // take the mutex.
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json), std::this_thread::get_id()});
  }

  // Returns a copy made under the lock, so the caller can look through it while further events are
  // still being pushed.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;  // guarded by mutex_
};

// Returns before the command has finished. The future lets a test make a second call while the
// first is still running, which call() cannot do because it waits for the answer.
std::future<Result<std::string>> start_call(Backend& backend, std::string name, std::string args) {
  return testkit::start_invoke(backend, std::move(name), std::move(args));
}

Result<std::string> call(Backend& backend, std::string name, std::string args) {
  return testkit::invoke_and_wait(backend, std::move(name), std::move(args));
}

class E2eCommands : public ::testing::Test {
 protected:
  // Starts a backend on the fixture's folder and shell, with or without the seam commands. A
  // failed start is reported with its error and gives null; EXPECT does not end the test, so each
  // caller must assert the pointer before using it.
  std::unique_ptr<Backend> start(bool e2e_commands) {
    auto backend = Backend::start({"korvalune", "--data-dir", dir_.path().string()}, shell_,
                                  {.log_to_stdout = false, .e2e_commands = e2e_commands});
    EXPECT_TRUE(backend) << backend.error();
    return backend ? std::move(*backend) : nullptr;
  }

  // The backend is a local of each test body, so it is destroyed before these two members. Its
  // shell and its data folder therefore outlive it.
  testkit::TempDir dir_;
  RecordingShell shell_;
};

TEST_F(E2eCommands, AreUnknownWhenTheBackendIsNotAskedForThem) {
  auto backend = start(false);
  ASSERT_TRUE(backend);
  for (const char* name : {"e2e_sleep", "e2e_echo_async", "e2e_emit", "e2e_keepass_port", "e2e_answer_dialogs",
                           "e2e_dialog_requests", "e2e_conflict_snapshot", "e2e_close_window"}) {
    // One object carries arguments for several of the commands at once. The expected answer is the
    // unknown-name error, so the name must be refused before any complaint about arguments.
    EXPECT_EQ(call(*backend, name, R"({"ms":0,"value":1,"event":"x","payload":null,"port":0})").error(),
              fmt::format("Command {} not found", name));
  }
  EXPECT_TRUE(shell_.events().empty());
}

TEST_F(E2eCommands, SleepAnswersAfterItsTimeAndRefusesTimesOutOfRange) {
  auto backend = start(true);
  ASSERT_TRUE(backend);
  EXPECT_EQ(call(*backend, "e2e_sleep", R"({"ms":20})"), "null");
  // 5001 and -1 lie just outside the two ends of the range, and both get the same message. A
  // missing key is a different error, raised for the arguments as a whole.
  EXPECT_EQ(call(*backend, "e2e_sleep", R"({"ms":5001})").error(), "e2e_sleep: ms must be between 0 and 5000");
  EXPECT_EQ(call(*backend, "e2e_sleep", R"({"ms":-1})").error(), "e2e_sleep: ms must be between 0 and 5000");
  EXPECT_EQ(call(*backend, "e2e_sleep", "{}").error(),
            "invalid args `ms` for command `e2e_sleep`: command e2e_sleep missing required key ms");
}

TEST_F(E2eCommands, EchoAnswersWhileTheCommandThreadSleeps) {
  auto backend = start(true);
  ASSERT_TRUE(backend);
  // The sleep is the time window for this test: the echo has to be answered within these 1500 ms,
  // while the first call is still pending.
  auto sleeping = start_call(*backend, "e2e_sleep", R"({"ms":1500})");
  EXPECT_EQ(call(*backend, "e2e_echo_async", R"({"value":{"b":[1,"two",null],"a":true}})"),
            R"({"b":[1,"two",null],"a":true})");
  // A zero wait only polls. A timeout here means the sleep is still running, so the echo did not
  // queue behind it.
  EXPECT_EQ(sleeping.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The wait is bounded, so a sleep that never answers fails the test instead of hanging it.
  ASSERT_EQ(sleeping.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(sleeping.get(), "null");
}

TEST_F(E2eCommands, EmitPushesThePayloadFromATaskThread) {
  auto backend = start(true);
  ASSERT_TRUE(backend);
  // The key z stands before a, and é is not escaped, so the comparison below also fails if the
  // payload is sorted or re-encoded on its way to the shell.
  EXPECT_EQ(call(*backend, "e2e_emit", R"({"event":"e2e://probe","payload":{"z":1,"a":"é"}})"), "null");
  // The list is read without waiting, so the event must have reached the shell by the time the
  // command answers.
  auto events = shell_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "e2e://probe");
  EXPECT_EQ(events[0].payload, R"({"z":1,"a":"é"})");
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
}

TEST_F(E2eCommands, CloseWindowAnswersTheShellsRefusalWithoutAWindow) {
  auto backend = start(true);
  ASSERT_TRUE(backend);
  EXPECT_EQ(call(*backend, "e2e_close_window", "{}").error(), ShellServices::kNoWindow);
}

TEST_F(E2eCommands, ConflictSnapshotKeepsTheLosingVersionAndLeavesTheNote) {
  auto backend = start(true);
  ASSERT_TRUE(backend);
  auto created = call(*backend, "create_note", R"({"title":"Plan"})");
  ASSERT_TRUE(created) << created.error();
  // The command answers a JSON string, quotes included. Parsing it gives the bare id that the
  // later arguments are built from.
  const std::string id = nlohmann::json::parse(*created).get<std::string>();
  ASSERT_TRUE(call(*backend, "update_note", fmt::format(R"({{"id":"{}","title":"Plan","content":"ours"}})", id)));
  EXPECT_EQ(call(*backend, "notes_with_conflicts", "{}"), "[]");

  // The delimiter j is needed because the title ends in a parenthesis followed by a quote, which
  // would close a plain raw string early. Doubled braces are how fmt writes a single one.
  const std::string args = fmt::format(R"j({{"id":"{}","title":"Plan (theirs)","content":"theirs"}})j", id);
  EXPECT_EQ(call(*backend, "e2e_conflict_snapshot", args), "null");
  EXPECT_EQ(call(*backend, "e2e_conflict_snapshot", args), "null");  // the same versions: kept once
  EXPECT_EQ(call(*backend, "notes_with_conflicts", "{}"), fmt::format(R"(["{}"])", id));

  auto listed = call(*backend, "get_note_snapshots", fmt::format(R"({{"historyId":"{}"}})", id));
  ASSERT_TRUE(listed) << listed.error();
  auto snapshots = nlohmann::json::parse(*listed);
  std::vector<nlohmann::json> conflicts;
  // The history may hold snapshots of other kinds as well, so only those marked as conflicts are
  // counted.
  for (const auto& s : snapshots)
    if (s["kind"] == "conflict") conflicts.push_back(s);
  ASSERT_EQ(conflicts.size(), 1u) << *listed;
  EXPECT_EQ(conflicts[0]["title"], "Plan (theirs)");
  EXPECT_EQ(conflicts[0]["content"], "theirs");
  EXPECT_EQ(conflicts[0]["label"], "conflict \u00b7 another device");
  // The note must still hold its own title and text: the losing version goes into the history and
  // never over the current one.
  auto note = nlohmann::json::parse(*call(*backend, "get_note", fmt::format(R"({{"id":"{}"}})", id)));
  EXPECT_EQ(note["title"], "Plan");
  EXPECT_EQ(note["content"], "ours");

  // The id is well formed but names no note, so the answer is about the note and not about the
  // id's format.
  EXPECT_EQ(call(*backend, "e2e_conflict_snapshot", R"({"id":"00000000000000000000000000000001","title":"","content":""})")
                .error(),
            "Note not found");
}

TEST(DialogSeam, ExistsOnlyUnderAutomation) {
  EXPECT_EQ(dialog_answers_for(false), nullptr);
  EXPECT_NE(dialog_answers_for(true), nullptr);
  // A shell that was not made for the tests has no queue, so the backend's pickers always show the real dialog.
  testkit::NullShell shell;
  EXPECT_EQ(shell.dialog_answers(), nullptr);
}

TEST(DialogSeam, AnswersInOrderAndRecordsEveryRequest) {
  DialogAnswers seam;
  // Two calls add to one queue: it now holds a path, a cancel and a second path. The word
  // "cancelled" comes back as no value, just as a dismissed dialog would.
  seam.queue({"/tmp/a.vault", "cancelled"});
  seam.queue({"/tmp/b.vault"});
  DialogRequest save{DialogRequest::Kind::SaveFile, "Create New Vault", "Work.vault", {{"Korvalune vault", {"vault"}}}};
  EXPECT_EQ(seam.answer(save), "/tmp/a.vault");
  EXPECT_EQ(seam.answer({DialogRequest::Kind::OpenFile, "Open Database File", "", {}}), std::nullopt);
  EXPECT_EQ(seam.answer({DialogRequest::Kind::PickFolder, "", "", {}}), "/tmp/b.vault");
  // An empty queue dismisses the dialog rather than leave a window open that nobody sees.
  EXPECT_EQ(seam.answer({DialogRequest::Kind::PickFolder, "", "", {}}), std::nullopt);
  // Four requests are expected for three queued answers, because the one that met an empty queue
  // is recorded too. Taking the requests also clears them, so a second take is empty.
  auto requests = seam.take_requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(dialog_kind_name(requests[0].kind), "save");
  EXPECT_EQ(requests[0].default_name, "Work.vault");
  EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"vault"});
  EXPECT_EQ(dialog_kind_name(requests[1].kind), "open");
  EXPECT_EQ(dialog_kind_name(requests[3].kind), "folder");
  EXPECT_TRUE(seam.take_requests().empty());
}

// A shell made for the tests: its queue of dialog answers stands in for the native dialogs.
class SeamShell final : public testkit::NullShell {
 public:
  DialogAnswers* dialog_answers() override { return &seam_; }
  // This is the link between the two commands and a picker: answers queued through
  // dialog_answers() are used up here, and each request is recorded in the same object.
  std::optional<std::string> pick_open_file(std::string_view title, const std::vector<FileFilter>& filters) override {
    return seam_.answer({DialogRequest::Kind::OpenFile, std::string(title), "", filters});
  }

 private:
  DialogAnswers seam_;
};

TEST_F(E2eCommands, QueuedAnswersServeTheBackendsPickers) {
  auto backend = start(true);
  ASSERT_TRUE(backend);
  // The recording shell has no queue.
  EXPECT_EQ(call(*backend, "e2e_answer_dialogs", R"({"answers":["x"]})").error(),
            "This shell takes no queued dialog answers");

  // The shell and the folder are declared before the backend that uses them, so they are destroyed
  // after it. The first backend is still running on dir_, hence a folder of its own for the
  // second.
  SeamShell shell;
  testkit::TempDir dir;
  auto seamed = Backend::start({"korvalune", "--data-dir", dir.path().string()}, shell,
                               {.log_to_stdout = false, .e2e_commands = true});
  ASSERT_TRUE(seamed) << seamed.error();
  auto file = dir.path() / "look.json";
  testkit::write_file_bytes(file, R"({"a":1})");
  EXPECT_EQ(call(**seamed, "e2e_answer_dialogs", fmt::format(R"({{"answers":["{}","cancelled"]}})", file.string())),
            "null");
  // The file's text is answered as a JSON string, so {"a":1} comes back quoted and with its inner
  // quotes escaped. The second import takes the queued cancel.
  EXPECT_EQ(call(**seamed, "import_appearance_settings", "{}"), R"("{\"a\":1}")");
  EXPECT_EQ(call(**seamed, "import_appearance_settings", "{}").error(), "CANCELLED");
  auto requests = call(**seamed, "e2e_dialog_requests", "{}");
  ASSERT_TRUE(requests) << requests.error();
  EXPECT_EQ(*requests,
            R"([{"kind":"open","title":"Import Appearance Settings","defaultName":"","filters":[{"name":"Appearance","extensions":["json"]}]},)"
            R"({"kind":"open","title":"Import Appearance Settings","defaultName":"","filters":[{"name":"Appearance","extensions":["json"]}]}])");
}

TEST(E2eSeamRows, StayOutsideThePagesCatalogue) {
  for (const CatalogueEntry& entry : command_catalogue()) EXPECT_FALSE(entry.name.starts_with("e2e_")) << entry.name;
  Runtime runtime;
  RecordingShell shell;
  Dispatcher dispatcher(runtime, shell, nullptr);
  auto row = [](std::string name) { return cmd::cmd_sync(std::move(name), cmd::params(), [] {}); };
  EXPECT_THROW(dispatcher.add_test_seam_row(row("get_app_features")), std::logic_error);  // no seam prefix
  EXPECT_THROW(dispatcher.add_test_seam_row(row("sleep")), std::logic_error);
  // A refused row must leave nothing behind: after the exception the name is still unknown to the
  // dispatcher.
  EXPECT_EQ(dispatcher.find("sleep"), nullptr);
  dispatcher.add_test_seam_row(row("e2e_probe"));
  EXPECT_NE(dispatcher.find("e2e_probe"), nullptr);
}

}  // namespace
}  // namespace korvalune
