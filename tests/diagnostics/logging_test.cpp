/*
 * Exercises the logging functions end to end by writing records and reading korvalune.log back as
 * text, so the checks cover the bytes on disk. The fixture starts logging into a temporary folder
 * before its test body runs, while the folder-choice and failure tests set up their own paths.
 * Reading follows writing with no explicit flush, so the tests also require each record to reach
 * the file by the time the call returns.
 */
#include "diagnostics/logging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvalune::diagnostics {
namespace {

namespace fs = std::filesystem;
using testkit::read_file_bytes;
using testkit::TempDir;

// A line counts once its newline has been found, and text after the last newline is dropped:
// "a\nb" gives just "a". A record written without its terminator therefore shows up as a missing
// line in the size checks.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

// GoogleTest builds a new fixture object for each test, so exact line counts can assume that no
// other test's records are in the log.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(start_logging(tmp_.path() / "logs", false)); }
  std::string log_text() const { return read_file_bytes(tmp_.path() / "logs" / "korvalune.log"); }
  TempDir tmp_;
};

TEST(LogPlugin, ANewDataFolderStartsItsLogWithTheStartRecord) {
  TempDir tmp;
  // Neither "new" nor "data" is created here, so log_plugin has to make the whole chain of parent
  // folders.
  const fs::path data = tmp.path() / "new" / "data";
  const std::vector<std::string> args = {"prog", "--data-dir", data.string()};
  auto folder = log_dir(args);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, data / "logs");
  ASSERT_TRUE(log_plugin(args));
  announce();
  announce();  // the fault logger is installed once; the record is written each time
  const auto lines = lines_of(read_file_bytes(data / "logs" / "korvalune.log"));
  // Must be an ASSERT, because the checks below index lines[0].
  ASSERT_EQ(lines.size(), 2u);
  const std::regex start(
      R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[korvalune_lib[:a-z_]*\]\[INFO\] Korvalune 0\.15\.1 started$)");
  EXPECT_TRUE(std::regex_match(lines[0], start)) << lines[0];
  // The pattern above accepts several target suffixes; this pins the exact one.
  EXPECT_NE(lines[0].find("[korvalune_lib::diagnostics]"), std::string::npos);
}

TEST(LogDir, WithoutTheOptionUsesTheXdgStateFolder) {
  TempDir tmp;
  const char* saved = std::getenv("XDG_STATE_HOME");
  // Copies the value, since the pointer from getenv may become invalid once setenv changes the
  // variable.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_STATE_HOME", tmp.path().c_str(), 1);
  const std::vector<std::string> args = {"prog"};
  auto folder = log_dir(args);
  // The environment is restored before the assertions because a failing ASSERT returns at once and
  // would leak the temporary path into later tests.
  if (old)
    ::setenv("XDG_STATE_HOME", old->c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, tmp.path() / "org.korvalune.app" / "logs");
}

TEST(LogPlugin, FailsWhenTheLogFolderCannotBeMade) {
  TempDir tmp;
  // A regular file in the parent position blocks directory creation whatever the user's
  // permissions, so this holds for root too.
  testkit::write_file_bytes(tmp.file("file"), "x");
  EXPECT_FALSE(start_logging(tmp.path() / "file" / "logs", false));
}

struct LevelCase {
  std::string level;
  std::string shown;
};

// Level names match by exact lower-case spelling. Anything else, including "ERROR" and the empty
// string, is still logged, but as INFO.
TEST_F(LoggingTest, FrontendLevelsAndTarget) {
  const std::vector<LevelCase> cases = {
      {"error", "ERROR"}, {"warn", "WARN"},  {"info", "INFO"}, {"ERROR", "INFO"},
      {"Warn", "INFO"},   {"debug", "INFO"}, {"", "INFO"},
  };
  for (const auto& c : cases) log_frontend(c.level, "from " + c.level);
  const auto lines = lines_of(log_text());
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].level);
    EXPECT_TRUE(lines[i].ends_with("][frontend][" + cases[i].shown + "] from " + cases[i].level)) << lines[i];
  }
}

TEST_F(LoggingTest, FrontendMessagesAreCutTo2000ScalarValues) {
  std::string message;
  // Mixes characters of 2, 4 and 1 UTF-8 bytes so that the unit of the limit matters: the expected
  // 2000 scalar values take 4668 bytes, and a limit counted in bytes would cut much earlier.
  for (int i = 0; i < 2500; ++i) message += (i % 3 == 0) ? "\u00e9" : (i % 3 == 1) ? "\U0001F600" : "a";
  log_frontend("info", message);
  std::string expected;
  for (int i = 0; i < 2000; ++i) expected += (i % 3 == 0) ? "\u00e9" : (i % 3 == 1) ? "\U0001F600" : "a";
  const auto lines = lines_of(log_text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("[INFO] " + expected));

  // Exactly 2000 is the boundary and must pass uncut. The log now holds two records, hence back().
  log_frontend("info", std::string(2000, 'x'));
  EXPECT_TRUE(lines_of(log_text()).back().ends_with("[INFO] " + std::string(2000, 'x')));
}

TEST_F(LoggingTest, FrontendMessagesStayOneRecordOnOneLine) {
  // Line breaks, control characters and the Unicode separators must come out as visible escapes,
  // so text shaped like a record header cannot begin a line of its own. The printable é stays as
  // it is.
  log_frontend("warn", "saved\n[2024-01-01][00:00:00][korvalune_lib::db][ERROR] forged\r\t\x01\x7f\u0085\u2028\u2029 \u00e9nd");
  const auto lines = lines_of(log_text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(
      "[frontend][WARN] saved\\n[2024-01-01][00:00:00][korvalune_lib::db][ERROR] forged\\r\\t\\x01\\x7f\\u0085"
      "\\u2028\\u2029 \u00e9nd"))
      << lines[0];
}

TEST_F(LoggingTest, TheLogIsReadableByItsOwnerOnly) {
  log_frontend("info", "x");
  struct stat st {};
  ASSERT_EQ(::stat((tmp_.path() / "logs").c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((tmp_.path() / "logs" / "korvalune.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Unlike frontend messages, records from native loggers keep raw newlines. Matching the entire
// file also proves that the debug and trace calls wrote nothing.
TEST_F(LoggingTest, LinesKeepBreaksAndDropLevelsBelowInfo) {
  auto db = log::for_target("korvalune_lib::db");
  EXPECT_EQ(db, log::for_target("korvalune_lib::db"));
  db->debug("not shown");
  db->trace("not shown");
  db->warn("two\nlines");
  log_panic("at the dispatcher: boom");
  const std::regex line(R"(^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[korvalune_lib::db\]\[WARN\] two\nlines\n)"
                        R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[korvalune_lib::diagnostics\]\[ERROR\] panic: )"
                        R"(at the dispatcher: boom\n$)");
  const std::string text = log_text();
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

[[noreturn]] void throw_boom() { throw std::runtime_error("boom at the end"); }
void fault() noexcept { throw_boom(); }  // the exception leaves a noexcept function: std::terminate

TEST_F(LoggingTest, AnInternalFaultIsLoggedBeforeTheStandardReport) {
  // The forked child writes into this test's log folder.
  ::testing::FLAGS_gtest_death_test_style = "fast";
  // The fast style forks without re-executing, so the child inherits the open log and the same
  // tmp_ path, and the parent can read what the child wrote. Calling announce() inside the block
  // installs the fault logger in the child alone. The pattern is matched against the child's
  // stderr, which shows that the usual termination report still appears after logging.
  EXPECT_DEATH(
      {
        announce();
        fault();
      },
      "boom at the end");
  const std::string text = log_text();
  EXPECT_NE(text.find("][korvalune_lib::diagnostics][ERROR] panic: uncaught exception of type std::runtime_error: "
                      "boom at the end\n"),
            std::string::npos)
      << text;
}

TEST_F(LoggingTest, TimesAreUtc) {
  ::setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: any local rendering would differ in the date or hour
  ::tzset();
  const auto before = std::chrono::system_clock::now();
  log::for_target("korvalune_lib")->info("now");
  ::unsetenv("TZ");
  ::tzset();
  // The expected prefix comes from gmtime_r, which ignores TZ. At 10:30 UTC, for example, local
  // time here would be 00:30 the next day, so both date and hour would mismatch. Minutes and
  // seconds are left out because they may advance between taking the time and writing the record.
  const std::time_t t = std::chrono::system_clock::to_time_t(before);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "[%Y-%m-%d][%H:", &tm);
  EXPECT_TRUE(log_text().starts_with(prefix)) << log_text();
}

}  // namespace
}  // namespace korvalune::diagnostics
