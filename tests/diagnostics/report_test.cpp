/*
 * Checks the diagnostics report, its JSON form and the recent log lines it draws on, against real
 * files in temp folders. The log tests give each file known lines and, where order matters, a set
 * age, so the expected text can be worked out exactly. The report test uses a folder without logs,
 * so its text ends right after the log heading.
 */
#include "diagnostics/report.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvalune::diagnostics {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using testkit::write_file_bytes;

#if defined(__x86_64__)
constexpr const char* kSystem = "linux x86_64";
#else
constexpr const char* kSystem = "linux aarch64";
#endif

std::string numbered(const std::string& tag, int from, int count) {
  std::string text;
  for (int i = from; i < from + count; ++i) text += tag + std::to_string(i) + "\n";
  return text;
}

void write_aged(const fs::path& path, const std::string& bytes, int minutes_ago) {
  write_file_bytes(path, bytes);
  // Set after the write, since writing the file would move its time back to now.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
}

struct VaultCase {
  VaultStatus status;
  std::string line;
};

TEST(Diagnostics, ReportLinesForEachVaultState) {
  TempDir tmp;
  const std::vector<VaultCase> cases = {
      {{.open = true, .format_version = 1, .encrypted = true}, "open, format 1, encrypted"},
      {{.open = true, .format_version = 0, .encrypted = false}, "open, format 0, plaintext"},
      {{.open = false, .locked = true}, "not open (locked: true)"},
      {{.open = false, .locked = false}, "not open (locked: false)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Diagnostics d = get_diagnostics(c.status, tmp.path());
    EXPECT_EQ(d.version, "0.15.1");
    EXPECT_EQ(d.report, std::string("Korvalune 0.15.1\nSystem: ") + kSystem + "\nVault: " + c.line +
                            "\nVault format this build reads: 1\nLog folder: " + tmp.path().string() +
                            "\n\n--- last log lines ---\n");
  }
}

TEST(Diagnostics, JsonKeysInOrder) {
  // The raw string holds a backslash and an n, so the line feed in the report must come out
  // escaped.
  EXPECT_EQ(to_json({"0.15.1", "a\nb"}), R"({"version":"0.15.1","report":"a\nb"})");
}

TEST(RecentLogLines, EmptyWhenTheFolderHasNoLogs) {
  TempDir tmp;
  // A folder that does not exist gives an empty text, not an exception.
  EXPECT_EQ(recent_log_lines(tmp.path() / "missing"), "");
  write_file_bytes(tmp.file("korvalune_2024-01-01_00-00-00.log.bak"), "bak\n");
  write_file_bytes(tmp.file("notes.txt"), "txt\n");
  write_file_bytes(tmp.file("LOG.LOG"), "upper\n");
  fs::create_directory(tmp.file("dir.log"));
  EXPECT_EQ(recent_log_lines(tmp.path()), "");
}

TEST(RecentLogLines, TakesTheLast200LinesOldestFileFirst) {
  TempDir tmp;
  write_aged(tmp.file("korvalune_2024-01-01_00-00-00.log"), numbered("a", 0, 100), 30);
  write_aged(tmp.file("korvalune_2024-01-02_00-00-00.log"), numbered("b", 0, 50), 20);
  write_aged(tmp.file("korvalune_2024-01-03_00-00-00.log"), "\xFF\xFE not UTF-8\n", 15);
  write_aged(tmp.file("korvalune_2024-01-03_00-00-00.log.bak"), numbered("bak", 0, 10), 10);
  write_aged(tmp.file("korvalune.log"), numbered("c", 0, 100), 0);
  // The logs hold 100 + 50 + 100 lines, so the last 200 start at a50. The file that is not UTF-8
  // and the .bak must add nothing: one line from either would push a50 out.
  const std::string expected = numbered("a", 50, 50) + numbered("b", 0, 50) + numbered("c", 0, 100);
  EXPECT_EQ(recent_log_lines(tmp.path()), expected.substr(0, expected.size() - 1));
}

TEST(RecentLogLines, SplitsAtLineFeedsAndDropsTheCarriageReturnBeforeThem) {
  TempDir tmp;
  // Just one carriage return goes with each line feed, so "two\r\r\n" keeps one. The empty line
  // stays, and so does the last carriage return, which no line feed follows.
  write_file_bytes(tmp.file("korvalune.log"), "one\r\ntwo\r\r\n\nlast without feed\r");
  EXPECT_EQ(recent_log_lines(tmp.path()), "one\ntwo\r\n\nlast without feed\r");
}

}  // namespace
}  // namespace korvalune::diagnostics
