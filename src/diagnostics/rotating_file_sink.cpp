/*
 * Appends formatted log records to one file and rotates it by size. open prepares the folders,
 * opens the file and brings it under the limits; after that spdlog's base_sink calls sink_it_ with
 * its mutex held, which is what guards fd_ and size_. An fd_ of -1 means that no file is open, and
 * the next record tries to open it again. size_ follows the bytes in the current file, so no stat
 * is needed per record. Failures after opening go to standard error, since logging them would lead
 * back into this sink.
 */
#include "diagnostics/rotating_file_sink.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>
#include <vector>

#include "file_ops.hpp"

namespace korvalune::diagnostics {
namespace fs = std::filesystem;

namespace {

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

void report(std::string_view what) { std::fprintf(stderr, "korvalune log: %.*s\n", int(what.size()), what.data()); }

// Whole seconds in UTC, zero-padded, so that sorting the stamps as text sorts them by time. Two
// rotations within one second get the same stamp, which is why rotate checks for an existing
// target.
std::string stamp_for(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}_{:02}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

}  // namespace

// keep is raised to at least 1 because rotate computes keep_ - 1 on an unsigned value. current_ is
// built from the members folder_ and base_, which are declared before it; the parameters have been
// moved from by then.
RotatingFileSink::RotatingFileSink(fs::path folder, std::string base, std::size_t max_bytes, std::size_t keep,
                                   Clock clock)
    : folder_(std::move(folder)),
      base_(std::move(base)),
      current_(folder_ / (base_ + ".log")),
      max_bytes_(max_bytes),
      keep_(std::max<std::size_t>(keep, 1)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

RotatingFileSink::~RotatingFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::shared_ptr<RotatingFileSink>> RotatingFileSink::open(fs::path folder, std::string base,
                                                                 std::size_t max_bytes, std::size_t keep, Clock clock) {
  // The log folder and the application's folder that holds it (the data folder with --data-dir) for their owner
  // only, whichever module comes first; the parents above them as the file-creation mask allows.
  if (const fs::path parent = folder.parent_path(); !parent.empty() && parent != folder) {
    if (auto made = files::make_private_folder(parent); !made) return fail(std::move(made.error()));
  }
  if (auto made = files::make_private_folder(folder); !made) return fail(std::move(made.error()));
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<RotatingFileSink> sink(
      new RotatingFileSink(std::move(folder), std::move(base), max_bytes, keep, std::move(clock)));
  if (auto opened = sink->open_current(); !opened) {
    return fail(fmt::format("could not open {}: {}", sink->current_.string(), opened.error()));
  }
  // A failed rotation does not fail the opening: the sink is still returned, and sink_it_ retries
  // with the next record.
  if (sink->size_ >= sink->max_bytes_) {
    if (auto rotated = sink->rotate(); !rotated) {
      report(rotated.error());
    }
  }
  // Needed even without a rotation, for instance when keep is smaller than in the previous run.
  sink->prune(sink->keep_);
  return sink;
}

Status RotatingFileSink::open_current() {
  // Without blocking, should a FIFO be at the name (opening one for writing waits for a reader); only a regular file
  // is written to.
  const int fd = ::open(current_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    // ENXIO is the answer for a FIFO without a reader; one that has a reader opens and is caught
    // by the S_ISREG test below.
    return fail(errno == ENXIO ? std::string(files::kNotRegularFile) : error_text(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return fail(error_text(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(std::string(files::kNotRegularFile));
  }
  fd_ = fd;
  // Appending continues an existing file, so its bytes count towards the limit.
  size_ = static_cast<std::size_t>(st.st_size);
  return {};
}

void RotatingFileSink::prune(std::size_t keep) {
  std::error_code ec;
  std::vector<std::pair<std::string, fs::path>> rotated;  // (stamp, path)
  const std::string prefix = base_ + "_";
  for (fs::directory_iterator it(folder_.empty() ? fs::path(".") : folder_, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The 4 is the length of ".log". The current file has no "_" after its base, so it does not
    // match and is not deleted here.
    if (name.size() >= prefix.size() + 4 && name.starts_with(prefix) && name.ends_with(".log")) {
      rotated.emplace_back(name.substr(prefix.size(), name.size() - prefix.size() - 4), it->path());
    }
  }
  if (rotated.size() <= keep) return;
  std::sort(rotated.begin(), rotated.end());
  // Written as a sum so that nothing is subtracted from an unsigned size: with 5 rotated files and
  // keep 3, indexes 0 and 1, the oldest, are deleted.
  for (std::size_t i = 0; i + keep < rotated.size(); ++i) {
    fs::remove(rotated[i].second, ec);
    if (ec) report(fmt::format("could not delete {}: {}", rotated[i].second.string(), ec.message()));
  }
}

Status RotatingFileSink::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Makes room for the file about to be renamed: with keep_ 3, two remain and the rename brings
  // them back to three.
  prune(keep_ - 1);
  const fs::path target = folder_ / fmt::format("{}_{}.log", base_, stamp_for(clock_()));
  std::error_code ec;
  Status outcome;
  if (fs::exists(target, ec)) {
    fs::rename(target, fs::path(target.native() + ".bak"), ec);
    if (ec) outcome = fail(fmt::format("could not set {} aside: {}", target.string(), ec.message()));
  }
  if (outcome) {
    fs::rename(current_, target, ec);
    if (ec) outcome = fail(fmt::format("could not rotate {}: {}", current_.string(), ec.message()));
  }
  // Reopens even when the rename failed, so that logging goes on in the old file. That failure is
  // still returned through outcome, and size_ stays high, so the next record tries to rotate
  // again.
  if (auto reopened = open_current(); !reopened) {
    return fail(fmt::format("could not open {}: {}", current_.string(), reopened.error()));
  }
  return outcome;
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  // With a limit of 1000000 and 999950 bytes in the file, a 50-byte record still fits, while a
  // 60-byte one rotates first.
  if (fd_ >= 0 && size_ > 0 && size_ + line.size() > max_bytes_) {
    if (auto rotated = rotate(); !rotated) {
      report(rotated.error());
    }
  }
  if (fd_ < 0) {
    if (auto reopened = open_current(); !reopened) {
      report(fmt::format("could not open {}: {}", current_.string(), reopened.error()));
      return;
    }
  }
  std::string_view rest(line.data(), line.size());
  // A short write continues with the remaining bytes. size_ grows by what was really written, so
  // it stays right when a later write fails and the rest of the record is dropped.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      report(fmt::format("could not write {}: {}", current_.string(), error_text(errno)));
      return;
    }
    size_ += static_cast<std::size_t>(n);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace korvalune::diagnostics
