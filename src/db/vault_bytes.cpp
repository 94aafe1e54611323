#include "db/vault_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base64.hpp"
#include "blobs/base64_errors.hpp"
#include "db/lifecycle.hpp"
#include "db/lock.hpp"
#include "db/unique_fd.hpp"
#include "file_ops.hpp"

namespace korvalune::db {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::string_view kDefaultStem = "Imported vault";
constexpr int kLastNumberedName = 999;

std::string too_large(std::uint64_t length, std::uint64_t limit) {
  return fmt::format("Vault file is too large ({} MiB); the limit is {} MiB", length / kMiB, limit / kMiB);
}

Status refuse_during_sync(AppState& state) {
  auto running = db::lock(state.sync.reconciling, "sync-reconciling");
  if (!running) return fail(std::move(running.error()));
  if (**running) return fail(std::string(kSyncRunningMessage));
  return {};
}

// The whole file, refused past `limit` (by its size before anything is read, and by what was read).
Result<Bytes> read_whole_file(const fs::path& path, std::uint64_t limit) {
  // Without blocking, should something other than a regular file be at the path.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(files::kNotRegularFile));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > limit) return fail(too_large(size, limit));

  Bytes bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  // A file that grew since its size was read: the rest too, within the limit.
  std::array<std::uint8_t, 65'536> more{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), more.data(), more.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), more.begin(), more.begin() + n);
    if (bytes.size() > limit) return fail(too_large(bytes.size(), limit));
  }
  return bytes;
}

// Whether anything has this name; a dangling link counts.
bool name_taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

fs::path import_file_name(const fs::path& folder, const std::string& stem) {
  fs::path plain = folder / fmt::format("{}.{}", stem, "vault");
  if (!name_taken(plain)) return plain;
  for (int i = 2; i <= kLastNumberedName; ++i) {
    fs::path numbered = folder / fmt::format("{} ({}).{}", stem, i, "vault");
    if (!name_taken(numbered)) return numbered;
  }
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return folder / fmt::format("{}-{}.{}", stem, ms < 0 ? 0 : ms, "vault");
}

Status write_new_file(const fs::path& path, const Bytes& bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(errno_text(errno));
  const std::uint8_t* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return fail(errno_text(errno));
  if (int err = fd.close(); err != 0) return fail(errno_text(err));
  return {};
}

}  // namespace

Result<std::string> export_vault_bytes(AppState& state) { return export_vault_bytes(state, kVaultBytesLimit); }

Result<std::string> export_vault_bytes(AppState& state, std::uint64_t limit) {
  fs::path path;
  {
    auto current = db::lock(state.db_path, "DB path");
    if (!current) return fail(std::move(current.error()));
    path = **current;
  }
  Result<Bytes> bytes;
  {
    // Held while reading, so that no vault operation writes to the file meanwhile and the bytes are one state of
    // it; a sync run writes without this lock, so its loan refuses the export.
    auto slot = db::lock(state.vault, "vault");
    if (!slot) return fail(std::move(slot.error()));
    if (auto idle = refuse_during_sync(state); !idle) return fail(std::move(idle.error()));
    bytes = read_whole_file(path, limit);
  }
  if (!bytes) return fail(std::move(bytes.error()));
  return base64::encode(*bytes);
}

Result<std::string> import_vault_bytes(AppState& state, std::string_view text,
                                       const std::optional<std::string>& suggested_name) {
  return import_vault_bytes(state, text, suggested_name, kVaultBytesLimit);
}

Result<std::string> import_vault_bytes(AppState& state, std::string_view text,
                                       const std::optional<std::string>& suggested_name, std::uint64_t limit) {
  auto bytes = base64::decode(text);
  if (!bytes) return fail(blobs::base64_fault(text).value_or(std::string(base64::kInvalidText)));
  if (bytes->size() > limit) return fail(too_large(bytes->size(), limit));
  // The switch refuses during a sync run too; refusing first leaves no file behind.
  if (auto idle = refuse_during_sync(state); !idle) return fail(std::move(idle.error()));

  // The data folder is the folder of the default vault file.
  const fs::path folder = state.default_db_path.parent_path() / "imports";
  if (auto made = files::make_private_folder(folder); !made) return fail(std::move(made.error()));

  const std::string stem = sanitize_file_stem(suggested_name ? std::string_view(*suggested_name) : kDefaultStem);
  const fs::path target = import_file_name(folder, stem);
  if (auto written = write_new_file(target, *bytes); !written) return fail(std::move(written.error()));
  return switch_to_path(state, target, std::nullopt);
}

}  // namespace korvalune::db
