// Whole-file reads and writes at paths the user picked or the application owns, and the application's private
// folders.
//
// A read opens without blocking, so that a FIFO or a device at the path never holds a thread, checks that what it
// opened is a regular file, and never reads more than its limit. A write never touches the target before the new
// content is complete: it goes into a new file beside the target (created exclusively, never through a link), which
// is synced and then renamed over the target. A private folder is made for its owner only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.hpp"

namespace korvalune::files {

// The failure of a read or write at a path that names something other than a regular file.
inline constexpr std::string_view kNotRegularFile = "Not a regular file";

// A failed read: the errno (EISDIR for a folder, 0 for anything else that is not a regular file) and the text for
// the user.
struct ReadFailure {
  int code = 0;
  std::string text;
};
template <class T>
using ReadResult = std::expected<T, ReadFailure>;

// A regular file opened for reading.
class ReadableFile {
 public:
  ReadableFile(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ~ReadableFile();

  // The size when it was opened.
  std::uint64_t size() const noexcept { return size_; }
  // The whole content; a file that holds more than `limit` bytes fails with EFBIG, however it grew.
  [[nodiscard]] ReadResult<std::string> read_all(std::uint64_t limit);

 private:
  int fd_;
  std::uint64_t size_;
};

// Opens `path` for reading without blocking and without following a final link when `follow_links` is false.
[[nodiscard]] ReadResult<ReadableFile> open_regular(const std::filesystem::path& path, bool follow_links = true);

// The content of the regular file at `path`, at most `limit` bytes (EFBIG beyond).
[[nodiscard]] ReadResult<std::string> read_regular(const std::filesystem::path& path, std::uint64_t limit,
                                                   bool follow_links = true);

// Who may read a file that a write creates.
enum class Access {
  kPrivate,  // its owner only (0600), whatever was there before
  kShared,   // as the file-creation mask allows; a file that is replaced keeps its mode, a link its target
};

// Replaces the content of `target` (creating it when missing) through a new file beside it; the error is the
// system's text, or kNotRegularFile when the target is something other than a regular file.
[[nodiscard]] Status write_replacing(const std::filesystem::path& target, std::string_view bytes, Access access);

// Creates `folder` for its owner only (0700) when it is missing, its missing parents as the file-creation mask
// allows. An existing folder is left as it is; something else at the path fails.
[[nodiscard]] Status make_private_folder(const std::filesystem::path& folder);

// Takes group and other permissions away from an existing folder of the application; answers whether it had any.
// A missing folder, or one that cannot be changed, answers false.
[[nodiscard]] bool narrow_folder(const std::filesystem::path& folder);

}  // namespace korvalune::files
