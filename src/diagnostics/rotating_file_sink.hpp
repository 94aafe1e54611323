// The log file and its rotation.
//
// The current file is <folder>/<base>.log. A record is written whole, in one write. Before a record is written, when
// the current file is not empty and its size plus the record would pass the size limit, the file is rotated:
//   1. rotated files are deleted, oldest first, until keep - 1 remain;
//   2. <base>.log is renamed to <base>_YYYY-MM-DD_HH-MM-SS.log (UTC time of the rotation); a file that already has
//      that name is first renamed by appending ".bak" to its name;
//   3. a new, empty <base>.log is opened.
// A rotated file is any file whose name begins with "<base>_" and ends with ".log"; its stamp is the text between,
// and rotated files are ordered by stamp text (fixed width, so by time). When the sink opens, a current file that
// already holds the limit or more is rotated at once, and then only the newest `keep` rotated files are kept.
// A record larger than the limit is written whole into an empty file. Failures to write or rotate are reported on
// standard error and never reach the code that logged.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "result.hpp"

namespace korvalune::diagnostics {

class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Creates `folder` with its parents and opens <base>.log for appending; fails with the system's error text.
  [[nodiscard]] static Result<std::shared_ptr<RotatingFileSink>> open(std::filesystem::path folder, std::string base,
                                                                      std::size_t max_bytes, std::size_t keep,
                                                                      Clock clock = {});
  ~RotatingFileSink() override;

  const std::filesystem::path& current_path() const noexcept { return current_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  RotatingFileSink(std::filesystem::path folder, std::string base, std::size_t max_bytes, std::size_t keep,
                   Clock clock);
  [[nodiscard]] Status open_current();
  [[nodiscard]] Status rotate();
  void prune(std::size_t keep);

  std::filesystem::path folder_;
  std::string base_;
  std::filesystem::path current_;
  std::size_t max_bytes_;
  std::size_t keep_;
  Clock clock_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

}  // namespace korvalune::diagnostics
