/*
 * Reads and replaces whole files through raw descriptors, and makes or narrows private folders.
 * read_regular goes through open_regular, which checks the opened descriptor, and then through
 * read_all, which enforces the limit on the bytes that really arrive. write_replacing picks the
 * real target and its mode, fills a temporary file beside it, syncs it and renames it into place.
 * Failures carry the errno text, so errno has to be captured before another call can change it.
 */
#include "file_ops.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "db/unique_fd.hpp"

namespace korvalune::files {

namespace fs = std::filesystem;

namespace {

using db::errno_text;

ReadFailure read_failure(int err) { return ReadFailure{err, errno_text(err)}; }

using Fd = db::UniqueFd;

// Returns 0 or the errno of the failed write; short writes and EINTR are continued.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// ".{name}.tmp-{six random characters}" beside `target`.
fs::path temporary_beside(const fs::path& target) {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char drawn[6] = {};
  // The name only has to be unlikely to be taken, since O_EXCL refuses an existing one; so rand
  // will do when getrandom fails.
  if (::getrandom(drawn, sizeof drawn, 0) != static_cast<ssize_t>(sizeof drawn)) {
    for (auto& c : drawn) c = static_cast<unsigned char>(std::rand());
  }
  std::string name = "." + target.filename().native() + ".tmp-";
  // The alphabet has 36 characters: a drawn byte of 200 gives 200 % 36 = 20, the letter "u".
  for (unsigned char c : drawn) name += kAlphabet[c % kAlphabet.size()];
  return target.parent_path() / name;
}

}  // namespace

// The source is left with -1, so the descriptor has one owner and is closed once.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Reads from the current offset to the end, so a second call does not return the content again.
ReadResult<std::string> ReadableFile::read_all(std::uint64_t limit) {
  std::string bytes;
  if (size_ <= limit) bytes.reserve(static_cast<std::size_t>(size_));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_failure(errno));
    }
    if (n == 0) break;
    // bytes never exceeds limit, so the subtraction cannot wrap. With a limit of 100000 and 65536
    // bytes read, 34464 more are accepted and 34465 fail.
    if (static_cast<std::uint64_t>(n) > limit - bytes.size()) return std::unexpected(read_failure(EFBIG));
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

ReadResult<ReadableFile> open_regular(const fs::path& path, bool follow_links) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  Fd fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    // With O_NOFOLLOW, ELOOP means that the last component is a link. When links are followed it
    // means a link loop, and keeps its own error text.
    if (errno == ELOOP && !follow_links) return std::unexpected(ReadFailure{0, std::string(kNotRegularFile)});
    return std::unexpected(read_failure(errno));
  }
  struct stat st {};
  // Checks the descriptor and not the path, so the file tested is the file read, even if the name
  // is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(read_failure(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(read_failure(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{0, std::string(kNotRegularFile)});
  return ReadableFile(fd.release(), static_cast<std::uint64_t>(st.st_size));
}

ReadResult<std::string> read_regular(const fs::path& path, std::uint64_t limit, bool follow_links) {
  auto file = open_regular(path, follow_links);
  if (!file) return std::unexpected(std::move(file.error()));
  // Refuses a file already too large before reading it; read_all catches one that grows
  // afterwards.
  if (file->size() > limit) return std::unexpected(read_failure(EFBIG));
  return file->read_all(limit);
}

Status write_replacing(const fs::path& target, std::string_view bytes, Access access) {
  fs::path real = target;
  mode_t mode = access == Access::kPrivate ? 0600 : 0666;  // the file-creation mask applies to a new file
  bool keep_mode = false;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) {
    // Only shared access writes through a link, and a dangling link fails in realpath. With
    // private access the rename replaces the link itself by a regular file.
    if (S_ISLNK(st.st_mode) && access == Access::kShared) {
      // The link stays; its target gets the content.
      char resolved[PATH_MAX];
      if (::realpath(target.c_str(), resolved) == nullptr) return fail(errno_text(errno));
      real = resolved;
      if (::stat(real.c_str(), &st) != 0) return fail(errno_text(errno));
    }
    if (S_ISDIR(st.st_mode)) return fail(errno_text(EISDIR));
    if (!S_ISREG(st.st_mode) && !(S_ISLNK(st.st_mode) && access == Access::kPrivate)) {
      return fail(std::string(kNotRegularFile));
    }
    if (access == Access::kShared) {
      mode = st.st_mode & 07777;
      keep_mode = true;
    }
  } else if (errno != ENOENT) {
    return fail(errno_text(errno));
  }

  const fs::path temp = temporary_beside(real);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  // Nothing is unlinked here: if the name was taken, that file is not ours to delete.
  if (!fd.valid()) return fail(errno_text(errno));
  // err is passed by value, so the unlink cannot change the error that is reported.
  const auto give_up = [&temp](int err) {
    ::unlink(temp.c_str());
    return fail(errno_text(err));
  };
  // The mode given to open was cut by the file-creation mask; fchmod restores the replaced file's
  // exact mode.
  if (keep_mode && ::fchmod(fd.get(), mode) != 0) return give_up(errno);
  if (const int err = write_all(fd.get(), bytes); err != 0) return give_up(err);
  // Synced before the rename, so that after a crash the target's name does not lead to content
  // that never reached the disk.
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (const int err = fd.close(); err != 0) return give_up(err);
  if (::rename(temp.c_str(), real.c_str()) != 0) return give_up(errno);
  // Makes the rename itself durable; a folder that cannot be synced does not undo a completed write.
  const fs::path folder = real.parent_path();
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) (void)::fsync(dir.get());
  return {};
}

Status make_private_folder(const fs::path& folder) {
  if (folder.empty()) return {};  // the working directory, which exists
  const fs::path dir = folder.has_filename() ? folder : folder.parent_path();  // "a/b/" names the folder "a/b"
  if (const fs::path parent = dir.parent_path(); !parent.empty() && parent != dir) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(ec.message());
  }
  // Tries to create first and looks only on EEXIST, so another process making the folder at the
  // same moment does no harm. stat follows links, so a link to a folder is accepted.
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  if (errno != EEXIST) return fail(errno_text(errno));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return fail(errno_text(ENOTDIR));
  return {};
}

bool narrow_folder(const fs::path& folder) {
  struct stat st {};
  if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Mode 0755 has the bits 055 here and becomes 0700 below; a folder already at 0700 answers
  // false. The lstat above makes a link answer false too.
  if ((st.st_mode & 077) == 0) return false;
  return ::chmod(folder.c_str(), st.st_mode & 07700) == 0;
}

}  // namespace korvalune::files
