/*
 * Checks the commands for exporting and importing appearance settings, listing the app's features
 * and toggling the developer tools, against a shell that opens no real dialog. A test sets the
 * path the dialogs should answer, or leaves it empty to cancel, runs the command, and compares the
 * result with what the shell was asked and what is on disk. The size, encoding and file
 * replacement rules are tested on the read and write functions directly, with no dialog in
 * between.
 */
#include "lib/shell_commands.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include "file_ops.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace korvalune::shell_commands {
namespace {

// A shell whose dialogs answer a fixed path (or cancel) and record what they were asked.
class FakeShell final : public ShellServices {
 public:
  // Empty by default, so a new shell cancels each dialog until a test sets a path. The same path
  // serves the open, save and folder pickers.
  std::optional<std::string> answer;
  // These hold the latest request only; the next dialog overwrites them.
  std::string last_title, last_default_name;
  std::vector<FileFilter> last_filters;
  int toggles = 0;
  bool window = true;

  std::optional<std::string> pick_open_file(std::string_view title, const std::vector<FileFilter>& filters) override {
    last_title = title;
    last_filters = filters;
    return answer;
  }
  std::optional<std::string> pick_save_file(std::string_view title, std::string_view default_name,
                                            const std::vector<FileFilter>& filters) override {
    last_title = title;
    last_default_name = default_name;
    last_filters = filters;
    return answer;
  }
  std::optional<std::string> pick_folder() override { return answer; }
  // Answers true on odd calls and false on even ones, like a panel that opens and closes, and
  // counts the calls.
  bool toggle_devtools() override { return ++toggles % 2 == 1; }
  bool has_main_window() override { return window; }
  void emit(std::string_view, std::string) override {}
};

TEST(ShellCommands, AppFeatures) { EXPECT_EQ(get_app_features(), R"({"importExport":true,"vaultFileOps":false})"); }

TEST(ShellCommands, CancelledDialogsAnswerTheCode) {
  FakeShell shell;
  auto exported = export_appearance_settings(shell, "{}");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "CANCELLED");
  // The request has to be checked before the import below, which overwrites the recorded filters.
  EXPECT_EQ(shell.last_default_name, "appearance.json");
  ASSERT_EQ(shell.last_filters.size(), 1u);
  EXPECT_EQ(shell.last_filters[0].name, "Appearance");
  EXPECT_EQ(shell.last_filters[0].extensions, std::vector<std::string>{"json"});
  auto imported = import_appearance_settings(shell);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "CANCELLED");
}

TEST(ShellCommands, ExportThenImportRoundTrips) {
  testkit::TempDir dir;
  FakeShell shell;
  shell.answer = dir.file("look.json").string();
  ASSERT_TRUE(export_appearance_settings(shell, "{\"uiScale\":125}"));
  auto text = import_appearance_settings(shell);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "{\"uiScale\":125}");
  ASSERT_TRUE(export_appearance_settings(shell, ""));  // an empty content makes an empty file
  EXPECT_EQ(testkit::read_file_bytes(dir.file("look.json")), "");
}

TEST(ShellCommands, ImportLimitsAndEncoding) {
  testkit::TempDir dir;
  struct Case {
    std::size_t size;
    const char* error;  // empty: accepted
  };
  // The limit is inclusive: 1024 * 1024 = 1'048'576 bytes still pass. The message rounds down to
  // whole KiB, so one byte more reads as 1024 KiB against a limit of 1024, and 5'000'000 / 1024 =
  // 4882.8 reads as 4882.
  for (const auto& c : std::initializer_list<Case>{
           {1'048'576, ""},
           {1'048'577, "Appearance file is too large (1024 KiB); the limit is 1024 KiB"},
           {5'000'000, "Appearance file is too large (4882 KiB); the limit is 1024 KiB"},
       }) {
    SCOPED_TRACE(c.size);
    auto path = dir.file("a.json");
    testkit::write_file_bytes(path, std::string(c.size, 'x'));
    auto text = read_appearance_file(path);
    if (*c.error == '\0') {
      ASSERT_TRUE(text) << text.error();
      EXPECT_EQ(text->size(), c.size);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error(), c.error);
    }
  }
  // C3 opens a two-byte UTF-8 sequence, but 28 is an opening parenthesis and not a continuation
  // byte, so the text is invalid in the middle.
  testkit::write_file_bytes(dir.file("bad.json"), "{\"a\":\"\xC3\x28\"}");
  auto bad = read_appearance_file(dir.file("bad.json"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
  EXPECT_FALSE(read_appearance_file(dir.file("missing.json")));
}

// A FIFO (or a folder) picked in either dialog is refused at once: nothing waits for a writer or a reader that
// never comes, so the command thread stays free.
TEST(ShellCommands, AppearanceFilesThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  testkit::TempDir dir;
  const auto fifo = dir.file("pipe.json");
  testkit::make_fifo(fifo);
  std::filesystem::create_directory(dir.file("folder.json"));
  for (const auto& path : {fifo, dir.file("folder.json")}) {
    SCOPED_TRACE(path.string());
    FakeShell shell;
    shell.answer = path.string();
    // Two results are nested here: the outer one is empty if the call got stuck on the FIFO, the
    // inner one is the command's own answer. That is why each call is asserted twice.
    auto exported = testkit::unless_blocked(fifo, [&] { return export_appearance_settings(shell, "{}"); });
    ASSERT_TRUE(exported) << "the export waited on the FIFO";
    ASSERT_FALSE(*exported);
    auto imported = testkit::unless_blocked(fifo, [&] { return import_appearance_settings(shell); });
    ASSERT_TRUE(imported) << "the import waited on the FIFO";
    ASSERT_FALSE(*imported);
    // The exact message is fixed for the FIFO only; for the folder it is enough that both commands
    // fail.
    if (path == fifo) {
      EXPECT_EQ(exported->error(), files::kNotRegularFile);
      EXPECT_EQ(imported->error(), files::kNotRegularFile);
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // nothing was left beside them
}

// An export replaces the file whole: a replaced file keeps its mode, a link keeps pointing at the file it names.
TEST(ShellCommands, ExportReplacesTheFileWholeKeepingItsModeAndLinks) {
  testkit::TempDir dir;
  const auto real = dir.file("real.json");
  testkit::write_file_bytes(real, "old content that is longer");
  // The mode is set explicitly so that a replacement file created with default permissions would
  // show up in the check below.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  std::filesystem::create_symlink(real, dir.file("link.json"));
  ASSERT_TRUE(write_appearance_file(dir.file("link.json"), "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.json")));
  EXPECT_EQ(testkit::read_file_bytes(real), "new");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Just the file and its link may remain; a leftover temporary file would make it three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(ShellCommands, ToggleDevtoolsNeedsTheMainWindow) {
  FakeShell shell;
  ASSERT_TRUE(toggle_devtools(shell));
  ASSERT_TRUE(toggle_devtools(shell));
  EXPECT_EQ(shell.toggles, 2);
  // The fake would still toggle if asked, so the error must come from the command checking for the
  // window first.
  shell.window = false;
  auto missing = toggle_devtools(shell);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "main window not found");
}

}  // namespace
}  // namespace korvalune::shell_commands
