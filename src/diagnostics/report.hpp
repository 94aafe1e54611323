// The diagnostics report that the page offers to copy.
//
// Lines, joined by line feeds, with no line feed of its own at the end:
//   Korvalune {version}
//   System: {os} {arch}                     e.g. "linux x86_64"
//   Vault: open, format {n}, encrypted|plaintext   or   Vault: not open (locked: true|false)
//   Vault format this build reads: {n}
//   Log folder: {folder}
//   (empty)
//   --- last log lines ---
//   {the last 200 lines of the log files, oldest file first; nothing when there are none}
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace korvalune::diagnostics {

// What the report says about the open-vault slot; the command fills it from the application state (taking "vault",
// then "locked flag" only when the slot is empty).
struct VaultStatus {
  bool open = false;
  std::int64_t format_version = 0;  // when open
  bool encrypted = false;           // when open
  bool locked = false;              // when not open
};

struct Diagnostics {
  std::string version;
  std::string report;
};

inline constexpr std::size_t kReportLogLines = 200;

// The last 200 lines of the files in `log_folder` whose extension is exactly "log", read oldest modification time
// first (ties by path); unreadable or non-UTF-8 files are skipped, "\r\n" counts as a line feed. Empty when the
// folder cannot be listed.
std::string recent_log_lines(const std::filesystem::path& log_folder);

Diagnostics get_diagnostics(const VaultStatus& vault, const std::filesystem::path& log_folder);

// {"version":"…","report":"…"}
std::string to_json(const Diagnostics& diagnostics);

}  // namespace korvalune::diagnostics
