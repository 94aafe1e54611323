/*
 * Runs the clipboard for secrets against a real X server, with a second display connection in the
 * same process acting as another program. The suite starts Xvfb, sets the environment and then
 * initialises GTK, in that order, because GTK reads the display name when it starts. Writes and
 * clears pass from the secure_clipboard commands through ClipboardShell to SecretClipboard, and
 * the other connection reads the outcome. Both connections are served by one thread, so GTK events
 * must be processed before one side notices what the other did.
 */
#include "shell/clipboard.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app_state/app_state.hpp"
#include "secure_clipboard/secure_clipboard.hpp"
#include "shell/main_thread.hpp"
#include "support/command_calls.hpp"
#include "support/temp_dir.hpp"

namespace korvalune::shell {
namespace {

// An X server of the test's own (Xvfb picks a free display and reports it), so that no other clipboard interferes.
class OwnXServer {
 public:
  // Blocks until Xvfb has written its display number and a line end to the pipe, so the server can
  // be connected to afterwards. When the pipe, the fork or the program fails, display_ stays
  // empty, which the suite checks.
  OwnXServer() {
    int report[2];
    if (::pipe(report) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      // The write end stays open across exec, and Xvfb gets its number as text.
      std::string fd = std::to_string(report[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(report[1]);
    // The parent has closed its own write end, so the read ends if Xvfb exits without a report.
    // With that end open the loop would wait forever.
    std::string number;
    char c;
    while (::read(report[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(report[0]);
    // A reported "99" becomes the display name ":99".
    if (!number.empty()) display_ = ":" + number;
  }
  ~OwnXServer() {
    // The check matters because kill with -1 would signal every process this user may signal. The
    // wait afterwards collects the child.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The shell's clipboard services over one SecretClipboard, as the GTK shell offers them.
class ClipboardShell final : public testkit::NullShell {
 public:
  explicit ClipboardShell(SecretClipboard& clipboard) : clipboard_(clipboard) {}
  // The write is finished when clipboard_.write returns, so its status goes straight to done.
  Status write_secret_clipboard(const SecretString& text) override {
    return wait_on_main<Status>([&](std::function<void(Status)> done) { done(clipboard_.write(text)); });
  }
  // Reading is different: the text comes later through a callback, so done is handed over to
  // request_text instead of being called here.
  std::optional<SecretString> clipboard_text() override {
    return wait_on_main<std::optional<SecretString>>(
        [&](std::function<void(std::optional<SecretString>)> done) { clipboard_.request_text(std::move(done)); });
  }
  Status clear_clipboard() override {
    return wait_on_main<Status>([&](std::function<void(Status)> done) { done(clipboard_.clear()); });
  }

 private:
  // Not owned, so the clipboard has to outlive this shell.
  SecretClipboard& clipboard_;
};

class SecretClipboardOnX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new OwnXServer();
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);  // no accessibility bus
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The tests run on the thread that serves GTK, so it is marked before the first call reaches
    // wait_on_main.
    mark_main_thread();
    // Another client of the same X server: a second connection, as another program would have.
    other_display_ = gdk_display_open(server_->display().c_str());
    ASSERT_NE(other_display_, nullptr);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // An ASSERT in the suite's set-up leaves just that function, so a pointer still null has to be
    // caught again here.
    ASSERT_NE(other_display_, nullptr);
    other_ = gtk_clipboard_get_for_display(other_display_, GDK_SELECTION_CLIPBOARD);
  }

  // What another program reads from the clipboard.
  std::optional<std::string> others_text() {
    // GTK runs the main loop while it waits, which lets the owner in this same process answer the
    // request. The returned text has to be freed with g_free.
    gchar* text = gtk_clipboard_wait_for_text(other_);
    if (text == nullptr) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
  }
  // The list is empty when the clipboard offers nothing, as after a clear.
  std::vector<std::string> offered_targets() {
    GdkAtom* atoms = nullptr;
    gint count = 0;
    std::vector<std::string> names;
    if (!gtk_clipboard_wait_for_targets(other_, &atoms, &count)) return names;
    for (gint i = 0; i < count; ++i) {
      gchar* name = gdk_atom_name(atoms[i]);
      names.emplace_back(name);
      g_free(name);
    }
    g_free(atoms);
    return names;
  }
  void others_copy(const char* text) {
    gtk_clipboard_set_text(other_, text, -1);
    // Let the news reach this client.
    gdk_display_sync(other_display_);
    while (gtk_events_pending()) gtk_main_iteration();
    // The first round sends the other client's claim to the server. This one brings the news to
    // the default display, where SecretClipboard learns that it has lost the clipboard.
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration();
  }

  Status write(std::string_view text) {
    return secure_clipboard::write_secret_to_clipboard(app_, state_, SecretString(text));
  }
  Status clear() { return secure_clipboard::clear_secret_clipboard(app_, state_); }

  // The server and the second connection are shared by the whole suite. The members below are made
  // anew for each test, after GTK has started, as clipboard_ needs the default display. They also
  // build on each other in this order.
  static OwnXServer* server_;
  static GdkDisplay* other_display_;
  GtkClipboard* other_ = nullptr;
  SecretClipboard clipboard_{gdk_display_get_default()};
  ClipboardShell shell_{clipboard_};
  testkit::TempDir dir_;
  AppState state_{dir_.path()};
  AppHandle app_{shell_, &state_};
};

OwnXServer* SecretClipboardOnX::server_ = nullptr;
GdkDisplay* SecretClipboardOnX::other_display_ = nullptr;

TEST_F(SecretClipboardOnX, OffersTheSecretAsTextMarkedForPasswordManagers) {
  // The check mark is outside ASCII, so the text has to arrive as proper UTF-8.
  ASSERT_TRUE(write("hunter2 ✓"));
  EXPECT_EQ(others_text(), "hunter2 ✓");
  auto targets = offered_targets();
  EXPECT_NE(std::find(targets.begin(), targets.end(), "UTF8_STRING"), targets.end());
  EXPECT_NE(std::find(targets.begin(), targets.end(), kPasswordManagerHintTarget), targets.end());
  // Offered for the time this program owns the clipboard only: no copy for a clipboard manager to keep.
  EXPECT_EQ(std::find(targets.begin(), targets.end(), "SAVE_TARGETS"), targets.end());

  GtkSelectionData* hint =
      gtk_clipboard_wait_for_contents(other_, gdk_atom_intern_static_string(kPasswordManagerHintTarget));
  ASSERT_NE(hint, nullptr);
  gint length = 0;
  const guchar* data = gtk_selection_data_get_data_with_length(hint, &length);
  // The string is built with the reported length, since selection data is plain bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)), "secret");
  gtk_selection_data_free(hint);
}

TEST_F(SecretClipboardOnX, WriteThenClearEmptiesTheClipboard) {
  ASSERT_TRUE(write("hunter2"));
  ASSERT_EQ(others_text(), "hunter2");
  ASSERT_TRUE(clear());
  // Checked from the other side: no text and no targets are left, and the shell has dropped its
  // own copy too.
  EXPECT_EQ(others_text(), std::nullopt);
  EXPECT_TRUE(offered_targets().empty());
  EXPECT_FALSE(clipboard_.holds_secret());
}

TEST_F(SecretClipboardOnX, TextCopiedByAnotherProgramSurvivesTheClear) {
  ASSERT_TRUE(write("hunter2"));
  others_copy("the user's own text");
  // The clipboard passed on: the shell's copy of the secret is gone.
  EXPECT_FALSE(clipboard_.holds_secret());
  ASSERT_TRUE(clear());
  EXPECT_EQ(others_text(), "the user's own text");
}

TEST_F(SecretClipboardOnX, TheSameSecretCopiedAgainByHandIsCleared) {
  ASSERT_TRUE(write("hunter2"));
  others_copy("hunter2");
  // The shell no longer owns the clipboard here, so ownership cannot decide. The command has to
  // read the current text and compare it with the secret remembered in the state.
  ASSERT_TRUE(clear());
  EXPECT_EQ(others_text(), std::nullopt);
}

TEST_F(SecretClipboardOnX, ClosingTheWindowClearsOnlyItsOwnSecret) {
  ASSERT_TRUE(write("hunter2"));
  // Called on the clipboard itself, past the command and the remembered secret. In the second half
  // the other client has taken over with "kept", so the same call must leave the text.
  clipboard_.clear_if_still_ours();
  EXPECT_EQ(others_text(), std::nullopt);

  ASSERT_TRUE(write("hunter2"));
  others_copy("kept");
  clipboard_.clear_if_still_ours();
  EXPECT_EQ(others_text(), "kept");
}

}  // namespace
}  // namespace korvalune::shell
