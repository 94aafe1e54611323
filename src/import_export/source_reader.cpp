/*
 * Lists and reads an import folder on Linux without following symbolic links below the chosen
 * root. entries() walks the tree with an explicit stack and records, where a listed path differs
 * from the bytes on disk, how one maps to the other. read_bytes() looks its path up in that map,
 * so such files can be read only after a listing. The map is shared by both and guarded by
 * on_disk_mutex_. Both reach items through open_beneath, starting from a freshly opened root
 * descriptor.
 */
#include "import_export/source_reader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "db/unique_fd.hpp"
#include "utf8.hpp"

namespace korvalune::import_export {

namespace {

using db::errno_text;
using db::UniqueFd;

std::string join(std::string_view root, std::string_view rel) {
  if (rel.empty()) return std::string(root);
  std::string out(root);
  if (out.empty() || out.back() != '/') out += '/';
  out += rel;
  return out;
}

// Opens `rel` below the folder `dir` without following symbolic links on the way or at the end. Uses openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or one component at a time with O_NOFOLLOW where the kernel lacks it.
int open_beneath(int dir, std::string_view rel, int flags) {
  flags |= O_CLOEXEC | O_NOFOLLOW;
  // An empty path means `dir` itself; the system calls would reject an empty string.
  std::string path(rel.empty() ? "." : rel);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  long fd = syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
  // Only a missing system call leads to the fallback; other errors are final, so a refused link is
  // not tried again another way.
  if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);

  // The loop closes each descriptor it steps away from, so it starts on a duplicate and leaves the
  // caller's `dir` open. For `a/b.md` it opens `a` as a folder, then `b.md` from there with the
  // caller's flags.
  int current = ::dup(dir);
  std::size_t start = 0;
  while (current >= 0) {
    std::size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    int next = -1;
    if (part == "..") {
      errno = EXDEV;
    } else if (slash == std::string::npos) {
      next = ::openat(current, part.c_str(), flags);
    } else {
      next = ::openat(current, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // close() may change errno, which the callers print.
    const int err = errno;
    ::close(current);
    errno = err;
    if (next < 0 || slash == std::string::npos) return next;
    current = next;
    start = slash + 1;
  }
  return -1;
}

std::optional<SystemTime> time_of(const statx_timestamp& t) {
  return SystemTime{.seconds = t.tv_sec, .nanos = t.tv_nsec};
}

// `/data/notes/` gives `notes`. When no usable name is left, as for `/` or `..`, the root is
// returned as given.
std::string last_component(std::string_view root) {
  std::string_view trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  auto slash = trimmed.rfind('/');
  std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  return std::string(name.empty() || name == "." || name == ".." ? root : name);
}

}  // namespace

// Compares whole components as text: `a/../b` is refused even though it would end inside, while
// `a..b` passes.
Status check_relative_path(std::string_view path) {
  bool outside = path.starts_with('/');
  std::size_t start = 0;
  while (!outside) {
    std::size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") outside = true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (outside) return fail(fmt::format("Refusing to read outside the chosen folder: {}", path));
  return {};
}

std::string DirectoryReader::source_name() const { return utf8::lossy(last_component(root_)); }

std::string DirectoryReader::source_display() const { return utf8::lossy(root_); }

Result<std::vector<SourceEntry>> DirectoryReader::entries() const {
  UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return fail(fmt::format("Cannot read {}: {}", utf8::lossy(root_), errno_text(errno)));

  std::vector<SourceEntry> out;
  std::unordered_map<std::string, std::string> on_disk;
  // (path on disk, path as listed): they differ only where a name is not UTF-8.
  std::vector<std::pair<std::string, std::string>> stack{{std::string(), std::string()}};
  while (!stack.empty()) {
    auto [raw_prefix, prefix] = std::move(stack.back());
    stack.pop_back();
    // fdopendir takes over the descriptor and closedir closes it, so the root goes in as a
    // duplicate and stays open for the other folders.
    int fd = raw_prefix.empty() ? ::dup(root.get()) : open_beneath(root.get(), raw_prefix, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return fail(fmt::format("Cannot read {}: {}", utf8::lossy(join(root_, raw_prefix)), errno_text(errno)));
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      int err = errno;
      ::close(fd);
      return fail(fmt::format("Cannot read {}: {}", utf8::lossy(join(root_, raw_prefix)), errno_text(err)));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    while (true) {
      // readdir returns null both at the end and on an error; only errno, cleared beforehand,
      // tells them apart.
      errno = 0;
      const dirent* item = ::readdir(dir);
      if (item == nullptr) {
        if (errno != 0) return fail(errno_text(errno));
        break;
      }
      std::string_view raw(item->d_name);
      if (raw == "." || raw == ".." || raw.starts_with('.')) continue;
      struct statx st {};
      if (::statx(::dirfd(dir), item->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME,
                  &st) != 0) {
        continue;
      }
      if (S_ISLNK(st.stx_mode)) continue;
      std::string name = utf8::lossy(raw);
      std::string rel = prefix.empty() ? name : prefix + "/" + name;
      std::string raw_rel = raw_prefix.empty() ? std::string(raw) : raw_prefix + "/" + std::string(raw);
      if (raw_rel != rel) on_disk.try_emplace(rel, raw_rel);
      SourceEntry entry;
      if (st.stx_mask & STATX_MTIME) entry.modified = time_of(st.stx_mtime);
      if (st.stx_mask & STATX_BTIME) entry.created = time_of(st.stx_btime);
      if (S_ISREG(st.stx_mode)) {
        entry.path = std::move(rel);
        entry.size = st.stx_size;
        out.push_back(std::move(entry));
      } else if (S_ISDIR(st.stx_mode)) {
        entry.path = rel;
        entry.is_dir = true;
        out.push_back(std::move(entry));
        stack.emplace_back(std::move(raw_rel), std::move(rel));
      }
    }
  }
  // Replaced only after the whole walk succeeded; a failed listing keeps the earlier map.
  std::lock_guard lock(on_disk_mutex_);
  on_disk_ = std::move(on_disk);
  return out;
}

Result<std::string> DirectoryReader::read_bytes(std::string_view path, std::size_t limit) const {
  if (auto inside = check_relative_path(path); !inside) return fail(std::move(inside.error()));
  std::string raw(path);
  {
    std::lock_guard lock(on_disk_mutex_);
    if (auto listed = on_disk_.find(raw); listed != on_disk_.end()) raw = listed->second;
  }
  const std::string full = join(root_, path);
  auto cannot = [&](int err) { return fail(fmt::format("Cannot read {}: {}", utf8::lossy(full), errno_text(err))); };

  UniqueFd root(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return cannot(errno);
  // O_NONBLOCK keeps the open from hanging on a FIFO; the check below then turns away whatever is
  // not a regular file.
  UniqueFd file(open_beneath(root.get(), raw, O_RDONLY | O_NONBLOCK));
  if (!file.valid()) return cannot(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return cannot(errno);
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("Cannot read {}: not a regular file", utf8::lossy(full)));

  std::string bytes;
  // One byte past the limit lets the caller see that a file is too large: with a limit of 10, a
  // file of 12 bytes comes back as 11.
  const std::size_t want = limit + 1;
  // The spare byte lets the end show without growing the buffer: a file of 100 bytes gets 101, and
  // once 100 are read the next read returns 0.
  bytes.resize(std::min<std::size_t>(want, static_cast<std::size_t>(st.st_size) + 1));
  std::size_t got = 0;
  while (got < want) {
    if (got == bytes.size()) bytes.resize(std::min(want, bytes.size() * 2 + 4096));
    ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return cannot(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

bool DirectoryReader::has_obsidian_config() const {
  // With an error code the check does not throw; a failure to look counts as no configuration.
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::path(root_) / ".obsidian", ec);
}

}  // namespace korvalune::import_export
