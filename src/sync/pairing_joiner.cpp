/*
 * Builds the refusal texts that carry the holder's name, reads them back, and picks a free file
 * name for a vault joined beside an existing one. Building and reading share the prefix constants,
 * so a text made by one half is recognised by the other. The path search only looks at the file
 * system and reserves nothing, so the answer holds only until something else creates that file.
 */
#include "sync/pairing_joiner.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "utf8.hpp"

namespace korvalune::sync::pairing {
namespace {

bool taken(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

std::string utf8_or(const std::filesystem::path& part, std::string_view fallback) {
  const std::string text = part.native();
  return !text.empty() && utf8::is_valid(text) ? text : std::string(fallback);
}

}  // namespace

std::string encrypted_refusal(std::string_view holder_name) {
  return fmt::format("{}{}", kEncryptedPrefix, holder_name);
}

std::string mismatch_refusal(std::string_view holder_name) { return fmt::format("{}{}", kMismatchPrefix, holder_name); }

// Neither prefix begins with the other, so the order of the two tests does not matter. "ENCRYPTED:
// Ann: desk" gives Encrypted with "Ann: desk".
std::optional<JoinRefusal> join_refusal(std::string_view error) {
  if (error.starts_with(kEncryptedPrefix)) {
    return JoinRefusal{JoinRefusal::Kind::Encrypted, std::string(error.substr(kEncryptedPrefix.size()))};
  }
  if (error.starts_with(kMismatchPrefix)) {
    return JoinRefusal{JoinRefusal::Kind::PassphraseMismatch, std::string(error.substr(kMismatchPrefix.size()))};
  }
  return std::nullopt;
}

std::filesystem::path joined_vault_path(const std::filesystem::path& previous) {
  const std::filesystem::path folder = previous.has_parent_path() ? previous.parent_path() : ".";
  const std::string stem = utf8_or(previous.stem(), "korvalune");
  const std::filesystem::path extension = previous.extension();
  // substr(1) drops the dot, which the format strings add again. For "notes." only the dot is
  // left, so the empty rest falls back to "vault".
  const std::string ext = extension.empty() ? "vault" : utf8_or(extension.native().substr(1), "vault");

  std::filesystem::path candidate = folder / fmt::format("{}-synced.{}", stem, ext);
  if (!taken(candidate)) return candidate;
  for (int n = 2; n <= 999; ++n) {
    candidate = folder / fmt::format("{}-synced-{}.{}", stem, n, ext);
    if (!taken(candidate)) return candidate;
  }
  // This last name is not probed; a clock before 1970 gives 0.
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return folder / fmt::format("{}-synced-{}.{}", stem, ns < 0 ? 0 : static_cast<std::uint64_t>(ns), ext);
}

}  // namespace korvalune::sync::pairing
