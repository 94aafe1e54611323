/*
 * Sends log lines from named targets through one shared sink to a size-limited rotating file and,
 * on request, to standard output. Loggers are bound to that sink rather than to the file, so one
 * obtained before start_logging reaches the file as soon as the real sinks are installed; earlier
 * lines go nowhere. announce hooks std::terminate, so an uncaught exception is logged and flushed
 * before the process ends.
 */
#include "diagnostics/logging.hpp"

#include <cxxabi.h>
#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <typeinfo>
#include <vector>

#include "app_info.hpp"
#include "db/config.hpp"
#include "diagnostics/rotating_file_sink.hpp"
#include "utf8.hpp"

namespace korvalune {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDiagnosticsTarget = "korvalune_lib::diagnostics";
constexpr std::string_view kFrontendTarget = "frontend";
constexpr std::string_view kLogBaseName = "korvalune";

// "%*": the level as the log line shows it.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  // Critical is shown as ERROR, and a level without a case, info among them, as INFO.
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name = "INFO";
    switch (msg.level) {
      case spdlog::level::err:
      case spdlog::level::critical:
        name = "ERROR";
        break;
      case spdlog::level::warn:
        name = "WARN";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::trace:
        name = "TRACE";
        break;
      default:
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // A pattern formatter clones its custom flags when it is cloned itself.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag must be registered before set_pattern, which resolves '*' while compiling the
  // pattern. A warning from "frontend" reads [date][time][frontend][WARN] text, with the time in
  // UTC.
  formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
  return formatter;
}

// One sink that every target's logger writes to; starting the log fills it with the file and standard output.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sink() {
  static const auto sink = [] {
    auto s = std::make_shared<spdlog::sinks::dist_sink_mt>();
    // The loggers have the same threshold, so debug and trace lines are dropped.
    s->set_level(spdlog::level::info);
    return s;
  }();
  return sink;
}

std::mutex g_loggers_mutex;
// Guarded by g_loggers_mutex; std::less<> allows lookup by string_view without building a string.
std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> g_loggers;

std::once_flag g_fault_logger_once;
std::terminate_handler g_previous_terminate = nullptr;

std::string describe_current_exception() {
  const std::exception_ptr current = std::current_exception();
  // std::terminate can also be reached with no exception in flight, and rethrowing a null pointer
  // is not allowed.
  if (!current) return "terminate called without an active exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    int status = 0;
    // The demangled name is malloc'd, hence the free below; on failure it is null, which free
    // accepts, and the raw type name is used.
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    std::string text =
        fmt::format("uncaught exception of type {}: {}", status == 0 && name ? name : typeid(e).name(), e.what());
    std::free(name);
    return text;
  } catch (...) {
    return "uncaught exception of an unknown type";
  }
}

[[noreturn]] void log_then_terminate() {
  // Logging may itself throw; swallowing that keeps the previous handler and the abort reachable.
  try {
    diagnostics::log_panic(describe_current_exception());
    diagnostics::flush_log();
  } catch (...) {
  }
  if (g_previous_terminate != nullptr) {
    g_previous_terminate();
  }
  std::abort();
}

}  // namespace

std::shared_ptr<spdlog::logger> log::for_target(std::string_view target) {
  // Held across lookup and insertion, so threads asking for the same new target share one logger.
  std::lock_guard lock(g_loggers_mutex);
  if (auto it = g_loggers.find(target); it != g_loggers.end()) {
    return it->second;
  }
  auto logger = std::make_shared<spdlog::logger>(std::string(target), shared_sink());
  logger->set_level(spdlog::level::info);
  g_loggers.emplace(std::string(target), logger);
  return logger;
}

namespace diagnostics {

Result<fs::path> log_dir(std::span<const std::string> args) {
  if (auto data_dir = db::data_dir_from_args(args)) {
    return *data_dir / "logs";
  }
  auto state = db::platform_app_folder(db::PlatformFolder::state);
  if (!state) {
    return fail(std::move(state.error()));
  }
  return *state / "logs";
}

Status log_plugin(std::span<const std::string> args) {
  auto folder = log_dir(args);
  if (!folder) {
    return fail(std::move(folder.error()));
  }
  return start_logging(*folder, true);
}

namespace {
std::mutex g_log_folder_mutex;
std::optional<fs::path> g_log_folder;  // guarded by g_log_folder_mutex
}  // namespace

Status start_logging(const fs::path& folder, bool to_stdout) {
  // Opened before anything shared changes, so a failure leaves the earlier sinks and folder in
  // place.
  auto file = RotatingFileSink::open(folder, std::string(kLogBaseName), kMaxLogFileBytes, kKeptRotatedLogs);
  if (!file) {
    return fail(std::move(file.error()));
  }
  std::vector<spdlog::sink_ptr> sinks{*file};
  if (to_stdout) {
    sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  }
  for (auto& sink : sinks) {
    sink->set_formatter(line_formatter());
  }
  // Replaces the sinks instead of adding to them, so a second start does not write lines twice.
  shared_sink()->set_sinks(std::move(sinks));
  {
    std::lock_guard lock(g_log_folder_mutex);
    g_log_folder = folder;
  }
  // Code that logs through spdlog's default logger lands under the library's own target.
  spdlog::set_default_logger(log::for_target("korvalune_lib"));
  return {};
}

void announce() {
  // Installed once only: a second call would save log_then_terminate as its own predecessor, and
  // it would then call itself without end.
  std::call_once(g_fault_logger_once, [] { g_previous_terminate = std::set_terminate(&log_then_terminate); });
  log::for_target(kDiagnosticsTarget)->info("{} {} started", app_info::kProductName, app_info::kVersion);
}

void log_panic(std::string_view description) { log::for_target(kDiagnosticsTarget)->error("panic: {}", description); }

void log_frontend(std::string_view level, std::string_view message) {
  // An unrecognised level is logged as info.
  const auto lvl = level == "error" ? spdlog::level::err : level == "warn" ? spdlog::level::warn : spdlog::level::info;
  // The message is cut before it is escaped, so the limit applies to the text as received. Passing
  // it as an argument to "{}" keeps braces in it from being read as format fields.
  log::for_target(kFrontendTarget)->log(lvl, "{}", utf8::escape_controls(utf8::first_scalars(message, kFrontendMessageLimit)));
}

void flush_log() { shared_sink()->flush(); }

std::optional<fs::path> active_log_folder() {
  std::lock_guard lock(g_log_folder_mutex);
  return g_log_folder;
}

}  // namespace diagnostics
}  // namespace korvalune
