// The process-wide log.
//
// Every record has a level (error, warn, info; lower levels are dropped), a target (the writing module's path, such
// as "korvalune_lib::db", or "frontend" for the page's lines) and a message. Each record is written to the log file
// (see rotating_file_sink.hpp) and to standard output as one line, time in UTC:
//   [YYYY-MM-DD][HH:MM:SS][target][ERROR|WARN|INFO] message\n
// Line breaks inside a message are written unchanged.
#pragma once

#include <spdlog/logger.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace korvalune::log {

// The logger of one target. Loggers may be taken before logging starts: their records are dropped until then.
// Safe from every thread; the same target always answers the same logger.
std::shared_ptr<spdlog::logger> for_target(std::string_view target);

}  // namespace korvalune::log

namespace korvalune::diagnostics {

inline constexpr std::size_t kMaxLogFileBytes = 1'000'000;
inline constexpr std::size_t kKeptRotatedLogs = 3;
inline constexpr std::size_t kFrontendMessageLimit = 2000;  // Unicode scalar values

// The log folder: data folder / "logs" with `--data-dir`, else $XDG_STATE_HOME/<application id>/logs.
[[nodiscard]] Result<std::filesystem::path> log_dir(std::span<const std::string> args);

// Starts logging for the process: the file sink in `log_dir(args)` (created with its parents), then standard output.
// Fails when the folder cannot be resolved or created or the log file cannot be opened. Calling it again replaces
// the sinks.
[[nodiscard]] Status log_plugin(std::span<const std::string> args);
// The same with an explicit folder; `to_stdout` false leaves standard output out (tests).
[[nodiscard]] Status start_logging(const std::filesystem::path& folder, bool to_stdout);

// Installs the fault logger (once per process) and logs "Korvalune {version} started".
void announce();

// Logs "panic: {description}" at error level under korvalune_lib::diagnostics. For the dispatcher and task
// boundaries that catch an internal fault; `description` says where it happened and what it said.
void log_panic(std::string_view description);

// The page's own log line: level "error" or "warn" exactly, anything else is info; target "frontend"; the message
// cut to its first 2000 Unicode scalar values. Never fails.
void log_frontend(std::string_view level, std::string_view message);

// Writes everything buffered (before the process ends).
void flush_log();

// The folder the log file is written to; absent before logging starts.
std::optional<std::filesystem::path> active_log_folder();

}  // namespace korvalune::diagnostics
