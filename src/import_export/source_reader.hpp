// The import source as seen by the scan and the commit: a listing of relative paths, bytes by relative path, and
// a few facts about the folder. Nothing else of the import touches the file system.
//
// Relative paths join folder names with "/", never begin with "/" and hold no "." or ".." segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result.hpp"

namespace korvalune::import_export {

// Seconds and nanoseconds since the Unix epoch, as the file system reports them.
struct SystemTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
};

struct SourceEntry {
  std::string path;
  std::optional<SystemTime> modified;
  std::optional<SystemTime> created;
  std::uint64_t size = 0;  // 0 for a folder
  bool is_dir = false;
};

inline constexpr std::size_t kMiB = 1024 * 1024;
inline constexpr std::size_t kNoteReadLimit = 4 * kMiB;    // larger Markdown files are no notes
inline constexpr std::size_t kImageReadLimit = 32 * kMiB;  // larger images are not stored

class SourceReader {
 public:
  virtual ~SourceReader() = default;
  // The folder's last component (the whole path when it has none), non-UTF-8 bytes as U+FFFD.
  [[nodiscard]] virtual std::string source_name() const = 0;
  // The whole folder path, non-UTF-8 bytes as U+FFFD.
  [[nodiscard]] virtual std::string source_display() const = 0;
  // Every file and folder below the folder, hidden names and symbolic links left out; a folder comes before its
  // contents, all direct items of a folder before any of its subfolders, the subfolder found last walked first.
  [[nodiscard]] virtual Result<std::vector<SourceEntry>> entries() const = 0;
  // The file's bytes, at most `limit` + 1 of them (more than `limit` tells the caller the file is too large).
  [[nodiscard]] virtual Result<std::string> read_bytes(std::string_view path, std::size_t limit) const = 0;
  // Whether the folder holds a ".obsidian" folder (a link to one counts).
  [[nodiscard]] virtual bool has_obsidian_config() const = 0;
};

// "Refusing to read outside the chosen folder: {}" when a segment is ".." or the path begins with "/".
[[nodiscard]] Status check_relative_path(std::string_view path);

// A folder on disk. Every call goes to the file system again, and every open is made relative to the folder
// without following any symbolic link, so a read never leaves the folder and never waits on a pipe.
// A name that is not UTF-8 is listed with U+FFFD; `read_bytes` of that listed path opens the item by its own bytes,
// as the last `entries` found them (of two names listed alike, the first).
class DirectoryReader final : public SourceReader {
 public:
  explicit DirectoryReader(std::string root) : root_(std::move(root)) {}

  std::string source_name() const override;
  std::string source_display() const override;
  Result<std::vector<SourceEntry>> entries() const override;
  Result<std::string> read_bytes(std::string_view path, std::size_t limit) const override;
  bool has_obsidian_config() const override;

 private:
  std::string root_;
  mutable std::mutex on_disk_mutex_;
  // guarded by on_disk_mutex_: listed path -> path on disk, for the paths where they differ
  mutable std::unordered_map<std::string, std::string> on_disk_;
};

}  // namespace korvalune::import_export
