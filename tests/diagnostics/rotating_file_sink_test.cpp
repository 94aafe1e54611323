/*
 * Drives the rotating log sink through a real logger and checks the files it leaves in a temp
 * folder. The fixture hands the sink a clock read from a member, so the time stamp in a rotated
 * file's name is known in advance. Tests that need an existing log write it before open(), because
 * the sink takes its state from the folder there; write() needs the logger that open() makes.
 * Small limits let a few short records cause rotations.
 */
#include "diagnostics/rotating_file_sink.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/logging.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace korvalune::diagnostics {
namespace {

namespace fs = std::filesystem;
using testkit::read_file_bytes;
using testkit::TempDir;
using testkit::write_file_bytes;

// A sink in a temp folder with a clock the test moves; records are written as "message\n".
class SinkTest : public ::testing::Test {
 protected:
  void open(std::size_t max_bytes = kMaxLogFileBytes) {
    // The lambda reads now_ at each call, so tick() also moves the clock of a sink that is already
    // open.
    auto sink = RotatingFileSink::open(tmp_.path(), "korvalune", max_bytes, kKeptRotatedLogs, [this] { return now_; });
    ASSERT_TRUE(sink) << sink.error();
    sink_ = *sink;
    sink_->set_pattern("%v");
    logger_ = std::make_shared<spdlog::logger>("t", sink_);
  }
  // The message goes in as an argument, so braces in it are not read as a format.
  void write(const std::string& message) { logger_->info("{}", message); }
  void tick() { now_ += std::chrono::seconds(1); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_.path())) out.push_back(e.path().filename().string());
    // A directory is listed in no set order. Sorted, korvalune.log comes before the rotated names,
    // as '.' is less than '_'.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string current() const { return read_file_bytes(tmp_.file("korvalune.log")); }

  // Declared before the sink and the logger, so the folder object and the clock outlive them:
  // members are destroyed in reverse order.
  TempDir tmp_;
  // 2024-03-05T14:07:09Z
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1709647629)};
  std::shared_ptr<RotatingFileSink> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

TEST_F(SinkTest, ARecordThatWouldPassTheLimitStartsANewFile) {
  const std::string old(kMaxLogFileBytes - 10, 'o');
  write_file_bytes(tmp_.file("korvalune.log"), old);
  open();
  write("12345678");  // 9 bytes with the line feed: 999,999 in all, stays
  write("x");         // 2 more would make 1,000,001: rotates first
  EXPECT_EQ(names(), (std::vector<std::string>{"korvalune.log", "korvalune_2024-03-05_14-07-09.log"}));
  EXPECT_EQ(read_file_bytes(tmp_.file("korvalune_2024-03-05_14-07-09.log")), old + "12345678\n");
  EXPECT_EQ(current(), "x\n");
}

TEST_F(SinkTest, ARecordThatReachesTheLimitExactlyStays) {
  // 999,996 bytes and a record of 4 make 1,000,000: the limit itself is still allowed.
  write_file_bytes(tmp_.file("korvalune.log"), std::string(kMaxLogFileBytes - 4, 'o'));
  open();
  write("abc");
  EXPECT_EQ(names(), std::vector<std::string>{"korvalune.log"});
  EXPECT_EQ(fs::file_size(tmp_.file("korvalune.log")), kMaxLogFileBytes);
}

TEST_F(SinkTest, AnOversizedRecordIsWrittenWholeIntoAnEmptyFile) {
  open(100);
  const std::string big(250, 'b');
  write(big);
  // Read back while the sink is open and without a flush call, so a record has to be in the file
  // once it is logged. Its 251 bytes pass the limit of 100, but an empty file is not rotated,
  // which would only leave an empty log behind.
  EXPECT_EQ(current(), big + "\n");
  EXPECT_EQ(names(), std::vector<std::string>{"korvalune.log"});
  write("next");
  EXPECT_EQ(current(), "next\n");
  EXPECT_EQ(read_file_bytes(tmp_.file("korvalune_2024-03-05_14-07-09.log")), big + "\n");
}

TEST_F(SinkTest, KeepsTheNewestThreeRotatedFiles) {
  open(10);
  for (int i = 0; i < 6; ++i) {
    write("record-" + std::to_string(i));  // 9 bytes: every record after the first rotates
    tick();
  }
  // Rotated files are named after the moment of rotation, not of their first record: record-5,
  // written at 14:07:14, moves record-4 into the file of that second. Five rotations give :10 to
  // :14, and the oldest two are removed.
  EXPECT_EQ(names(),
            (std::vector<std::string>{"korvalune.log", "korvalune_2024-03-05_14-07-12.log",
                                      "korvalune_2024-03-05_14-07-13.log", "korvalune_2024-03-05_14-07-14.log"}));
  EXPECT_EQ(read_file_bytes(tmp_.file("korvalune_2024-03-05_14-07-14.log")), "record-4\n");
  EXPECT_EQ(current(), "record-5\n");
}

TEST_F(SinkTest, ASecondRotationInTheSameSecondSetsTheFirstAsideAsBak) {
  open(10);
  write("first-one");
  write("second-xx");  // rotation 1 at 14:07:09
  write("third-xxx");  // rotation 2 in the same second
  EXPECT_EQ(names(), (std::vector<std::string>{"korvalune.log", "korvalune_2024-03-05_14-07-09.log",
                                               "korvalune_2024-03-05_14-07-09.log.bak"}));
  // The second rotation needs the name the first one took, so the earlier file gets .bak added and
  // the later one takes the plain name. Neither record is lost.
  EXPECT_EQ(read_file_bytes(tmp_.file("korvalune_2024-03-05_14-07-09.log.bak")), "first-one\n");
  EXPECT_EQ(read_file_bytes(tmp_.file("korvalune_2024-03-05_14-07-09.log")), "second-xx\n");
}

TEST_F(SinkTest, OpeningRotatesAFullFileAndPrunesOldRotations) {
  for (const char* name :
       {"korvalune_2020-01-01_00-00-00.log", "korvalune_2021-01-01_00-00-00.log", "korvalune_2022-01-01_00-00-00.log",
        "korvalune_2023-01-01_00-00-00.log", "korvalune_2019-01-01_00-00-00.log.bak", "other.log"}) {
    write_file_bytes(tmp_.file(name), "old\n");
  }
  // Exactly at the limit counts as full when the sink opens, although a record that reaches the
  // same size is left in place.
  write_file_bytes(tmp_.file("korvalune.log"), std::string(kMaxLogFileBytes, 'f'));
  open();
  // With the fresh rotation there are five dated logs, of which 2022, 2023 and 2024 stay. The .bak
  // and other.log are neither counted nor removed.
  EXPECT_EQ(names(), (std::vector<std::string>{"korvalune.log", "korvalune_2019-01-01_00-00-00.log.bak",
                                               "korvalune_2022-01-01_00-00-00.log", "korvalune_2023-01-01_00-00-00.log",
                                               "korvalune_2024-03-05_14-07-09.log", "other.log"}));
  EXPECT_EQ(current(), "");
}

TEST_F(SinkTest, OpeningKeepsAFileBelowTheLimitAndAppends) {
  write_file_bytes(tmp_.file("korvalune.log"), "earlier\n");
  open();
  write("later");
  EXPECT_EQ(current(), "earlier\nlater\n");
}

// The log's folder may be one the user picked: a FIFO at the log's name never holds start-up, neither with nobody at
// its other end (an open for writing would wait for one) nor with a reader there (writes would wait once the pipe is
// full); it is refused like a folder.
TEST_F(SinkTest, OpeningRefusesAFifoOrAFolderAtTheLogsNameWithoutBlocking) {
  const fs::path log = tmp_.file("korvalune.log");
  struct Case {
    const char* what;
    bool fifo;
    bool reader;
    std::string error;
  };
  for (const Case& c : {Case{"a FIFO without a reader", true, false, "Not a regular file"},
                        Case{"a FIFO with a reader", true, true, "Not a regular file"},
                        Case{"a folder", false, false, "Is a directory"}}) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left at the name, be it a FIFO or a folder.
    fs::remove_all(log);
    if (c.fifo) {
      testkit::make_fifo(log);
    } else {
      fs::create_directory(log);
    }
    // Without O_NONBLOCK this open would itself wait for a writer. The descriptor stays open until
    // the attempt is over, so the FIFO has a reader throughout.
    const int reader = c.reader ? ::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const auto opened = testkit::unless_blocked(log, [&] {
      auto sink = RotatingFileSink::open(tmp_.path(), "korvalune", kMaxLogFileBytes, kKeptRotatedLogs);
      return sink ? std::string("opened") : sink.error();
    });
    if (reader >= 0) ::close(reader);
    // An empty result stands for an attempt that blocked; it becomes "blocked", which cannot equal
    // the expected error.
    EXPECT_EQ(opened.value_or("blocked"), "could not open " + log.string() + ": " + c.error);
  }
}

}  // namespace
}  // namespace korvalune::diagnostics
