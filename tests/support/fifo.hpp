// A FIFO where a file is expected, and a way to call code on it that must not block: when the call is still waiting
// after a generous while, the FIFO's other end is opened (a blocked writer can then write) and closed again (a
// blocked reader then reads its end), and the call counts as blocked.
//
// Header-only: only the test folders that include it build it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

namespace korvalune::testkit {

inline void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

// The call's result, or nothing when it blocked on `fifo`.
template <class F>
auto unless_blocked(const std::filesystem::path& fifo, F call) -> std::optional<decltype(call())> {
  auto running = std::async(std::launch::async, std::move(call));
  if (running.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return running.get();
  // Both ends at once: a blocked open for reading or for writing returns.
  const int other_end = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  (void)running.wait_for(std::chrono::seconds(5));
  if (other_end >= 0) ::close(other_end);
  running.wait();
  return std::nullopt;
}

}  // namespace korvalune::testkit
