/*
 * Builds the plain-text diagnostics report and its JSON form. get_diagnostics formats the product,
 * system and vault lines and ends with the tail that recent_log_lines gathers from the log folder;
 * to_json then serialises the pair. Nothing is kept between calls, so the folder is listed and
 * read again for each report. A log file that cannot be read shortens the report instead of
 * failing it.
 */
#include "diagnostics/report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "app_info.hpp"
#include "diagnostics/logging.hpp"
#include "file_ops.hpp"
#include "utf8.hpp"
#include "vault/mod.hpp"

namespace korvalune::diagnostics {
namespace fs = std::filesystem;

namespace {

#if defined(__linux__)
constexpr std::string_view kOsName = "linux";
#elif defined(__APPLE__)
constexpr std::string_view kOsName = "macos";
#else
constexpr std::string_view kOsName = "unknown";
#endif

#if defined(__x86_64__)
constexpr std::string_view kArchName = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArchName = "aarch64";
#else
constexpr std::string_view kArchName = "unknown";
#endif

// A path as the page shows it.
std::string displayed(const fs::path& path) { return utf8::lossy(path.native()); }

std::string vault_line(const VaultStatus& vault) {
  if (vault.open) {
    return fmt::format("open, format {}, {}", vault.format_version, vault.encrypted ? "encrypted" : "plaintext");
  }
  return fmt::format("not open (locked: {})", vault.locked ? "true" : "false");
}

}  // namespace

std::string recent_log_lines(const fs::path& log_folder) {
  struct Entry {
    fs::file_time_type modified;
    fs::path path;
  };
  std::vector<Entry> files;
  std::error_code ec;
  // An error while listing sets ec and ends the loop; the files gathered up to then are still
  // used.
  for (fs::directory_iterator it(log_folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A rotated log set aside as "x.log.bak" has the extension ".bak" and is passed over here.
    if (it->path().extension() != ".log") continue;
    // A separate error code for the entry, so that one file vanishing between listing and stat
    // does not end the whole walk.
    std::error_code entry_ec;
    const auto status = it->status(entry_ec);
    if (entry_ec || !fs::is_regular_file(status)) continue;
    const auto modified = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    files.push_back({modified, it->path()});
  }
  std::sort(files.begin(), files.end(),
            [](const Entry& a, const Entry& b) { return std::tie(a.modified, a.path) < std::tie(b.modified, b.path); });

  std::vector<std::string> lines;
  for (const auto& file : files) {
    // A rotated file stays near the rotation size; anything far larger is not one of ours.
    auto read = files::read_regular(file.path, 16 * kMaxLogFileBytes);
    if (!read || !utf8::is_valid(*read)) continue;
    const std::string text = std::move(*read);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      const bool last = end == std::string::npos;
      if (last) end = text.size();
      std::string_view line(text.data() + start, end - start);
      // Only a line that ended in "\n" loses its "\r"; an unterminated last line keeps its bytes.
      // A file ending in "\n" adds no empty line, because start then equals the text size.
      if (!last && line.ends_with('\r')) line.remove_suffix(1);
      lines.emplace_back(line);
      start = end + 1;
    }
  }
  const std::size_t first = lines.size() > kReportLogLines ? lines.size() - kReportLogLines : 0;
  std::string tail;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) tail += '\n';
    tail += lines[i];
  }
  return tail;
}

Diagnostics get_diagnostics(const VaultStatus& vault, const fs::path& log_folder) {
  std::string version(app_info::kVersion);
  std::string report = fmt::format(
      "{} {}\nSystem: {} {}\nVault: {}\nVault format this build reads: {}\nLog folder: {}\n\n--- last log lines "
      "---\n{}",
      app_info::kProductName, version, kOsName, kArchName, vault_line(vault), vault::kFormatVersion,
      displayed(log_folder), recent_log_lines(log_folder));
  return Diagnostics{std::move(version), std::move(report)};
}

std::string to_json(const Diagnostics& diagnostics) {
  nlohmann::ordered_json out;
  out["version"] = diagnostics.version;
  out["report"] = diagnostics.report;
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw. The
  // ordered type keeps "version" ahead of "report".
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace korvalune::diagnostics
