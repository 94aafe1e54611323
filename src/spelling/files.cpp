/*
 * Reads and writes whole files for the spelling code, with a size cap on reads and private access
 * on replaced files.
 */
#include "spelling/files.hpp"

#include <unistd.h>

#include <cerrno>

#include "db/unique_fd.hpp"

namespace korvalune::spelling {

files::ReadResult<std::string> read_bytes(const std::filesystem::path& path) {
  return files::read_regular(path, kMaxSpellingFileBytes);
}

Status write_all(int fd, std::string_view bytes) {
  // A write may take only part of the bytes: 4 of 10 leaves 6 for the next round.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(db::errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  return files::write_replacing(path, bytes, files::Access::kPrivate);
}

}  // namespace korvalune::spelling
