/*
 * Checks DirectoryReader against real folders, since links, pipes, permissions and names that are
 * not UTF-8 exist only on a disk. Most tests build a temporary folder, then list it with entries
 * or read single files with read_bytes. The listing skips what is hidden or not a plain file or
 * folder, and read_bytes makes its own checks on the path it is given. Two tests pass the reader
 * on to scan.
 */
#include "import_export/source_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "import_export/scan.hpp"
#include "support/temp_dir.hpp"

namespace korvalune::import_export {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::write_file_bytes;

// A slash is added to folders, so one comparison of strings also checks is_dir.
std::vector<std::string> listed(const DirectoryReader& reader) {
  auto entries = reader.entries();
  EXPECT_TRUE(entries) << entries.error();
  std::vector<std::string> out;
  for (const auto& e : *entries) out.push_back(e.path + (e.is_dir ? "/" : ""));
  return out;
}

TEST(DirectoryReader, ListsFoldersBeforeTheirContentsAndSkipsHiddenNamesLinksAndPipes) {
  TempDir dir;
  fs::create_directories(dir.file(".obsidian"));
  fs::create_directories(dir.file(".git/objects"));
  fs::create_directories(dir.file("a/empty"));
  write_file_bytes(dir.file(".hidden.md"), "x");
  write_file_bytes(dir.file("a/n.md"), "x");
  write_file_bytes(dir.file("top.md"), "x");
  fs::create_directory_symlink(dir.file("a"), dir.file("linked-folder"));
  fs::create_symlink(dir.file("top.md"), dir.file("linked.md"));
  // Opening a pipe that has no writer would normally block, so a reader that treated it as a note
  // could hang here.
  ASSERT_EQ(::mkfifo(dir.file("pipe.md").c_str(), 0600), 0);

  DirectoryReader reader(dir.path().string());
  auto paths = listed(reader);
  // Sorting makes the comparison stable but hides the listing order, which is therefore checked
  // below on fresh entries.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"a/", "a/empty/", "a/n.md", "top.md"}));
  // The folder is found although its hidden name keeps it out of the listing.
  EXPECT_TRUE(reader.has_obsidian_config());

  auto entries = reader.entries();
  auto folder = std::find_if(entries->begin(), entries->end(), [](auto& e) { return e.path == "a"; });
  auto inside = std::find_if(entries->begin(), entries->end(), [](auto& e) { return e.path == "a/n.md"; });
  // Both iterators point into the same vector, so the smaller one was listed first.
  EXPECT_LT(folder, inside);
  auto empty = std::find_if(entries->begin(), entries->end(), [](auto& e) { return e.path == "a/empty"; });
  EXPECT_EQ(empty->size, 0u);
}

TEST(DirectoryReader, NamesThatAreNotUtf8AreListedLossilyAndReadByTheirOwnBytes) {
  TempDir dir;
  // The bytes ff and e9 are not valid UTF-8 in these names, so the listing shows U+FFFD in their
  // place. No file on disk has the name shown, so read_bytes must lead the listed path back to the
  // original bytes, for folders as well as files.
  fs::create_directories(dir.path() / "b\xff");
  write_file_bytes(dir.path() / "b\xff" / "n.png", "x");
  write_file_bytes(dir.path() / "b\xff" / "in.md", "inside");
  write_file_bytes(dir.path() / "caf\xe9.md", "top");
  DirectoryReader reader(dir.path().string());
  auto paths = listed(reader);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"b\uFFFD/", "b\uFFFD/in.md", "b\uFFFD/n.png", "caf\uFFFD.md"}));
  for (const auto& [path, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"b\uFFFD/in.md", "inside"}, {"b\uFFFD/n.png", "x"}, {"caf\uFFFD.md", "top"}}) {
    auto read = reader.read_bytes(path, 100);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, bytes) << path;
  }
  // The whole scan of such a folder reads its notes.
  auto scanned = scan::scan(reader);
  ASSERT_TRUE(scanned) << scanned.error();
  // The two notes are in.md and the one at the top; n.png is an attachment.
  EXPECT_EQ(scanned->notes.size(), 2u);
}

TEST(DirectoryReader, ObsidianConfigMustBeAFolder) {
  TempDir dir;
  write_file_bytes(dir.file(".obsidian"), "not a folder");
  EXPECT_FALSE(DirectoryReader(dir.path().string()).has_obsidian_config());
}

TEST(DirectoryReader, RefusesPathsThatLeaveTheFolder) {
  TempDir dir;
  fs::create_directories(dir.file("b"));
  write_file_bytes(dir.file("b/x.md"), "inside");
  write_file_bytes(dir.file("..x"), "dots");
  write_file_bytes(dir.file("b/..."), "three");
  DirectoryReader reader(dir.path().string());
  // A ".." part is refused even where the path would end inside the folder, as "a/../b/x.md"
  // would. Absolute paths are refused too.
  for (std::string path : {"a/../b/x.md", "../x", "b/..", "/etc/passwd"}) {
    SCOPED_TRACE(path);
    auto got = reader.read_bytes(path, kNoteReadLimit);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Refusing to read outside the chosen folder: " + path);
  }
  // The check looks at whole parts of the path, so names that merely begin with dots are ordinary
  // files.
  EXPECT_EQ(reader.read_bytes("..x", kNoteReadLimit).value(), "dots");
  EXPECT_EQ(reader.read_bytes("b/...", kNoteReadLimit).value(), "three");
}

TEST(DirectoryReader, ReadsNeitherThroughLinksNorFromPipes) {
  TempDir outside;
  write_file_bytes(outside.file("secret.md"), "outside");
  TempDir dir;
  fs::create_directory_symlink(outside.path(), dir.file("sub"));
  fs::create_symlink(outside.file("secret.md"), dir.file("swapped.md"));
  ASSERT_EQ(::mkfifo(dir.file("pipe.md").c_str(), 0600), 0);
  DirectoryReader reader(dir.path().string());
  // In "sub/secret.md" the link is a folder on the way and in "swapped.md" it is the file itself,
  // so every part of the path has to be checked, not just the last.
  for (std::string path : {"sub/secret.md", "swapped.md", "pipe.md", "missing.md"}) {
    SCOPED_TRACE(path);
    auto got = reader.read_bytes(path, kNoteReadLimit);
    ASSERT_FALSE(got);
    // The reason after the colon differs from case to case, so only the part before it is
    // compared.
    EXPECT_TRUE(got.error().starts_with("Cannot read " + (dir.path() / path).string() + ": ")) << got.error();
  }
}

TEST(DirectoryReader, StopsReadingOneByteAfterTheLimit) {
  TempDir dir;
  write_file_bytes(dir.file("big.md"), std::string(100, 'a'));
  DirectoryReader reader(dir.path().string());
  // The one extra byte lets the caller tell a file over the limit from one exactly at it: 11 bytes
  // back for a limit of 10 means too large, while 100 bytes for a limit of 100 is the whole file.
  EXPECT_EQ(reader.read_bytes("big.md", 10)->size(), 11u);
  EXPECT_EQ(reader.read_bytes("big.md", 100)->size(), 100u);
}

TEST(DirectoryReader, AnUnreadableSubfolderFailsTheListing) {
  TempDir dir;
  // Other users must be able to enter the folder, because the check below may run under another
  // user id.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(dir.file("locked"));
  write_file_bytes(dir.file("locked/n.md"), "x");
  write_file_bytes(dir.file("open.md"), "x");
  fs::permissions(dir.file("locked"), fs::perms::none);
  // The error names the locked folder itself, and open.md beside it is not returned as a partial
  // listing.
  const std::string expected = "Cannot read " + dir.file("locked").string() + ": Permission denied";
  const DirectoryReader reader(dir.path().string());
  auto check = [&] {
    auto got = reader.entries();
    return !got && got.error() == expected;
  };
  // Permission bits do not stop root. The child drops its group before its user, since it could
  // not change the group afterwards, and exits with 2 if that fails, which keeps this apart from a
  // failed check.
  if (::geteuid() != 0) {
    EXPECT_TRUE(check());
  } else {
    // Root reads every folder: list as an ordinary user in a child process.
    EXPECT_EXIT(
        {
          if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
          _exit(check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // Without its permissions the folder could not be emptied and removed by an ordinary user.
  fs::permissions(dir.file("locked"), fs::perms::owner_all);
}

TEST(DirectoryReader, NamesTheSource) {
  // The names are taken from the path text alone, so these folders need not exist. The root has no
  // last part and is named by its slash, and an invalid byte turns into U+FFFD, written here as
  // its three UTF-8 bytes.
  DirectoryReader reader("/home/u/My Notes");
  EXPECT_EQ(reader.source_name(), "My Notes");
  EXPECT_EQ(reader.source_display(), "/home/u/My Notes");
  EXPECT_EQ(DirectoryReader("/").source_name(), "/");
  EXPECT_EQ(DirectoryReader("/a/b\xff").source_name(), "b\xEF\xBF\xBD");
}

TEST(DirectoryReader, ScanOfAFolderOnDisk) {
  TempDir dir;
  // The limit holds on disk as it does in memory: a file of exactly that size is a note, and one
  // byte more gives a warning.
  write_file_bytes(dir.file("exact.md"), std::string(kNoteReadLimit, 'a'));
  write_file_bytes(dir.file("over.md"), std::string(kNoteReadLimit + 1, 'a'));
  auto scanned = scan::scan(DirectoryReader(dir.path().string()));
  ASSERT_TRUE(scanned) << scanned.error();
  ASSERT_EQ(scanned->notes.size(), 1u);
  EXPECT_EQ(scanned->notes[0].path, "exact.md");
  EXPECT_EQ(scanned->warnings, (std::vector<ImportWarning>{{"oversize_file", "over.md", "4 MiB"}}));
}

}  // namespace
}  // namespace korvalune::import_export
