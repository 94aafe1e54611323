/*
 * Writes secrets to a clipboard held in memory and clears them again. A write hands the text to
 * the shell and remembers it in the app state. A clear forgets it and empties the clipboard if the
 * content still equals it. The tests set shell_.content between the two calls to stand for the
 * user copying something.
 */
#include "secure_clipboard/secure_clipboard.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app_state/app_state.hpp"
#include "support/command_calls.hpp"
#include "support/memory_clipboard.hpp"
#include "support/temp_dir.hpp"

namespace korvalune::secure_clipboard {
namespace {

class SecretClipboardCommands : public ::testing::Test {
 protected:
  Status write(std::string_view text) { return write_secret_to_clipboard(app_, state_, SecretString(text)); }
  Status clear() { return clear_secret_clipboard(app_, state_); }
  // The text is copied while the guard is held, because the view points into the secret in the
  // state.
  std::optional<std::string> remembered() {
    auto guard = state_.clipboard_secret.acquire();
    if (!**guard) return std::nullopt;
    return std::string((**guard)->view());
  }

  // The order of these members matters: state_ needs the path of dir_, and app_ refers to both
  // shell_ and state_.
  testkit::TempDir dir_;
  AppState state_{dir_.path()};
  testkit::MemoryClipboardShell shell_;
  AppHandle app_{shell_, &state_};
};

TEST_F(SecretClipboardCommands, ClearBeforeAnyWriteTouchesNothing) {
  shell_.content = "the user's text";
  EXPECT_TRUE(clear());
  EXPECT_EQ(shell_.content, "the user's text");
  EXPECT_EQ(shell_.clears, 0);
}

TEST_F(SecretClipboardCommands, ClearEmptiesOnlyTheSecretItWrote) {
  struct Case {
    std::string copied_since;  // "" : nothing copied since the write
    bool cleared;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", true},
           {"hunter2", true},  // the user copied the same text again
           {"something else", false},
           {"hunter2 ", false},
           {"HUNTER2", false},
       }) {
    SCOPED_TRACE(c.copied_since);
    ASSERT_TRUE(write("hunter2"));
    EXPECT_EQ(shell_.content, "hunter2");
    if (!c.copied_since.empty()) shell_.content = c.copied_since;
    EXPECT_TRUE(clear());
    // The comparison is exact, so a trailing space or another case makes it the user's own text,
    // which stays.
    EXPECT_EQ(!shell_.content.has_value(), c.cleared);
    // The secret is forgotten even when the clipboard was left alone.
    EXPECT_EQ(remembered(), std::nullopt);
    shell_.content.reset();
  }
}

TEST_F(SecretClipboardCommands, ASecondWriteReplacesTheFirstAndASecondClearDoesNothing) {
  ASSERT_TRUE(write("first"));
  ASSERT_TRUE(write("second"));
  EXPECT_EQ(remembered(), "second");
  EXPECT_TRUE(clear());
  EXPECT_FALSE(shell_.content);
  EXPECT_EQ(shell_.clears, 1);
  // The same text copied after the clear belongs to the user. Nothing is remembered any more, so
  // the second clear leaves it.
  shell_.content = "second";
  EXPECT_TRUE(clear());
  EXPECT_EQ(shell_.content, "second");
  EXPECT_EQ(shell_.clears, 1);
}

TEST_F(SecretClipboardCommands, FailuresReportTheClipboardsText) {
  ASSERT_TRUE(write("kept"));
  // A failed write must not replace the remembered secret: the clipboard still holds "kept", and a
  // later clear has to recognise it.
  shell_.fail_write = true;
  EXPECT_EQ(write("new").error(), "clipboard busy");
  EXPECT_EQ(remembered(), "kept");
  EXPECT_EQ(shell_.content, "kept");

  shell_.fail_clear = true;
  EXPECT_EQ(clear().error(), "clipboard gone");
  EXPECT_EQ(remembered(), std::nullopt);  // forgotten all the same
  // With nothing remembered the command has no work left, so it succeeds.
  EXPECT_TRUE(clear());
}

TEST(SecretClipboardShell, AShellWithoutAClipboardSaysSo) {
  testkit::TempDir dir;
  AppState state(dir.path());
  testkit::NullShell shell;
  AppHandle app(shell, &state);
  EXPECT_EQ(write_secret_to_clipboard(app, state, SecretString("x")).error(), ShellServices::kNoClipboard);
  // The failed write leaves no secret in the state.
  auto guard = state.clipboard_secret.acquire();
  EXPECT_FALSE(**guard);
}

}  // namespace
}  // namespace korvalune::secure_clipboard
