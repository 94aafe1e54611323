/*
 * Resolves the data folder, reads and writes the configuration, locks the folder for one process
 * and keeps the list of files the page may reach. Configuration changes run through update_config,
 * which holds one process-wide mutex while it loads, changes and saves. Loading parses with a SAX
 * reader that stops at the first rule broken; saving builds the whole text in a temporary file and
 * renames it into place. The page's file access rests on two path sets under a separate mutex: a
 * path must be remembered from a dialog before it can be allowed.
 */
#include "db/config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "app_info.hpp"
#include "diagnostics/logging.hpp"
#include "file_ops.hpp"
#include "utf8.hpp"

namespace korvalune::db {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDataDirOption = "--data-dir";
constexpr std::uint64_t kConfigFileLimit = 1 << 20;  // far above the two keys it holds

std::string error_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// HOME wins when it is set and not empty; otherwise the password database entry of the real user
// id is used. Absent when neither gives a folder.
std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return fs::path(home);
  }
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r answers 0 with a null `found` when the user has no entry, so both are tested. The
  // strings of `pw` live in `buf`, and the path copies its text before the buffer goes away.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// Reads config.json strictly: only the top-level object's own keys are looked at; nested values of other keys are
// walked and dropped. Messages never quote the file's content.
class ConfigReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ConfigReader(std::size_t text_size) : text_size_(text_size) {}

  AppConfig config;
  std::string error;

  // A null for "db_path" passes the type check and leaves the optional empty, which means the
  // default vault; a null for "daily_backups" is refused.
  bool null() override { return scalar(Type::null); }
  bool boolean(bool v) override {
    if (!scalar(Type::boolean)) return false;
    if (depth_ == 1 && key_ == "daily_backups") config.daily_backups = v;
    return true;
  }
  bool number_integer(number_integer_t) override { return scalar(Type::other); }
  bool number_unsigned(number_unsigned_t) override { return scalar(Type::other); }
  bool number_float(number_float_t, const string_t&) override { return scalar(Type::other); }
  bool string(string_t& v) override {
    if (!scalar(Type::string)) return false;
    if (depth_ == 1 && key_ == "db_path") config.db_path = std::move(v);
    return true;
  }
  bool binary(binary_t&) override { return scalar(Type::other); }
  bool start_object(std::size_t) override {
    // The outermost object is the one value allowed at depth 0, so it bypasses scalar(), which
    // would reject it there.
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    // Checked before the depth goes up, so that an object given as the value of a known key is
    // still judged at depth 1 and refused.
    if (!scalar(Type::other)) return false;
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    // Deeper keys leave key_ alone. In {"x": {"db_path": 1}} the inner key comes at depth 2, key_
    // stays "x" and the 1 is ignored.
    if (depth_ == 1) {
      if (!seen_.insert(k).second) {
        error = fmt::format("duplicate field `{}`", k);
        return false;
      }
      key_ = k;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (!scalar(Type::other)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    if (error.empty()) {
      // A position beyond the last byte means that the parser ran out of input, which is reported
      // as a cut-off text rather than as a bad byte.
      error = position > text_size_ ? std::string("the JSON text ends too early")
                                    : fmt::format("not valid JSON at byte {}", position);
    }
    return false;
  }

 private:
  // Numbers, objects, arrays and binary values share `other`, since neither known key accepts
  // them.
  enum class Type { null, boolean, string, other };

  // A value at the top level or as the value of a top-level key; checks the two known keys' types.
  bool scalar(Type type) {
    if (depth_ == 0) {
      error = "the top level is not a JSON object";
      return false;
    }
    if (depth_ == 1) {
      if (key_ == "db_path" && type != Type::string && type != Type::null) {
        error = "`db_path` must be a string or null";
        return false;
      }
      if (key_ == "daily_backups" && type != Type::boolean) {
        error = "`daily_backups` must be true or false";
        return false;
      }
    }
    return true;
  }

  std::size_t text_size_;
  int depth_ = 0;
  std::string key_;
  std::set<std::string> seen_;
};

Result<AppConfig> parse_config(const std::string& text) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    return fail("the file holds no JSON value");
  }
  ConfigReader reader(text.size());
  bool ok = false;
  try {
    // The last argument asks for strict parsing: anything but white space after the closing brace
    // is an error.
    ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception&) {
    // An exception counts as a parse failure. The reader may then have no message of its own,
    // which the fallback text below covers.
    ok = false;
  }
  if (!ok) {
    return fail(reader.error.empty() ? std::string("not valid JSON") : reader.error);
  }
  return reader.config;
}

std::error_code system_rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// Owns one file descriptor and closes it on every way out of a scope. After release() it holds -1
// and closes nothing.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::mutex g_scope_mutex;
std::set<fs::path> g_dialog_paths;   // every path a native dialog returned in this session
std::set<fs::path> g_allowed_paths;  // the paths the page's file access may reach

// Normalisation works on the text alone: "/a/./b/../c" becomes "/a/c", and symbolic links are not
// resolved.
fs::path scope_key(const fs::path& path) { return path.lexically_normal(); }

}  // namespace

std::mutex& detail::config_mutex() {
  // One mutex serves every instantiation of the update_config template. As a function-local static
  // it is initialised on first use, which the language makes thread-safe.
  static std::mutex mutex;
  return mutex;
}

bool same_path(const fs::path& a, const fs::path& b) {
  const auto parts = [](const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p) {
      // Iterating "/d/a/" yields "/", "d", "a" and an empty part, and the empty part is dropped. A
      // "." is kept only as the first part, so "./a" and "a" differ.
      if (part.empty() || (part == "." && !out.empty())) continue;
      out.push_back(part);
    }
    return out;
  };
  return parts(a) == parts(b);
}

std::optional<fs::path> data_dir_from_args(std::span<const std::string> args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // The length is compared before the character after the option name is read. "--data-dir="
    // gives an empty path, while "--data-dirs" matches neither form and the search goes on.
    if (arg.starts_with(kDataDirOption) && arg.size() > kDataDirOption.size() && arg[kDataDirOption.size()] == '=') {
      return fs::path(std::string(arg.substr(kDataDirOption.size() + 1)));
    }
    if (arg == kDataDirOption) {
      if (i + 1 < args.size() && !args[i + 1].empty() && !args[i + 1].starts_with('-')) {
        return fs::path(args[i + 1]);
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Result<fs::path> platform_app_folder(PlatformFolder which) {
  const char* var = which == PlatformFolder::data ? "XDG_DATA_HOME" : "XDG_STATE_HOME";
  fs::path base;
  // Testing the first character also covers an empty variable, whose first character is the
  // terminator.
  if (const char* value = std::getenv(var); value != nullptr && value[0] == '/') {
    base = value;
  } else {
    auto home = home_dir();
    if (!home) {
      return fail("Could not find the home folder for the application's data");
    }
    base = *home / ".local" / (which == PlatformFolder::data ? "share" : "state");
  }
  return base / std::string(app_info::kIdentifier);
}

Result<fs::path> app_data_dir(std::span<const std::string> args) {
  fs::path dir;
  if (auto from_args = data_dir_from_args(args)) {
    dir = std::move(*from_args);
  } else {
    auto platform = platform_app_folder(PlatformFolder::data);
    if (!platform) {
      return fail(std::move(platform.error()));
    }
    dir = std::move(*platform);
  }
  // The parents as the file-creation mask allows; the folder itself for its owner only (the empty folder is the
  // working directory, which exists).
  if (auto made = files::make_private_folder(dir); !made) return fail(std::move(made.error()));
  return dir;
}

Result<AppConfig> load_config(const fs::path& config_path) {
  auto read = files::read_regular(config_path, kConfigFileLimit);
  if (!read) {
    // Only a missing file means defaults. Any other read error is passed on, so that update_config
    // stops instead of saving defaults over a file it could not read.
    if (read.error().code == ENOENT) {
      return AppConfig{};
    }
    return fail(std::move(read.error().text));
  }
  const std::string text = std::move(*read);
  // Tested before parsing, so a file with invalid UTF-8 is reported and stays in place instead of
  // being set aside.
  if (!utf8::is_valid(text)) {
    return fail(error_text(EILSEQ));
  }
  auto parsed = parse_config(text);
  if (parsed) {
    return parsed;
  }
  fs::path set_aside = config_path;
  // Only the last extension is replaced, so "config.json" becomes "config.json.corrupt". A file
  // set aside earlier under that name is replaced by the rename.
  set_aside.replace_extension("json.corrupt");
  log::for_target("korvalune_lib::db")
      ->error("config.json does not parse ({}); keeping it as {} and starting with defaults", parsed.error(),
              utf8::lossy(set_aside.native()));
  (void)system_rename(config_path, set_aside);  // whatever happens, start with the defaults
  return AppConfig{};
}

Result<std::string> config_text(const AppConfig& config) {
  std::string db_path = "null";
  if (config.db_path) {
    // The JSON library's dump() throws on invalid UTF-8 by default, so such a path is turned into
    // an ordinary failure first.
    if (!utf8::is_valid(*config.db_path)) {
      return fail("the vault path to record is not valid UTF-8");
    }
    db_path = nlohmann::json(*config.db_path).dump();
  }
  // Doubled braces are literal ones in a format string. `db_path` is already JSON here, either
  // null or a quoted and escaped string, so it gets no further quotes.
  return fmt::format("{{\n  \"db_path\": {},\n  \"daily_backups\": {}\n}}", db_path,
                     config.daily_backups ? "true" : "false");
}

Status save_config(const fs::path& config_path, const AppConfig& config) {
  return save_config(config_path, config, &system_rename);
}

Status save_config(const fs::path& config_path, const AppConfig& config, RenameFn rename) {
  auto text = config_text(config);
  if (!text) {
    return fail(std::move(text.error()));
  }
  // A name of its own for every write ("config.json.tmp-" and six random characters, made with O_EXCL and mode
  // 0600), so that no other writer ever shares the file.
  fs::path pattern = config_path;
  pattern.replace_extension("json.tmp-XXXXXX");
  std::string name = pattern.native();
  // mkostemp overwrites the six X characters in `name`, which is why the real path is taken from
  // it only afterwards.
  Fd made(::mkostemp(name.data(), O_CLOEXEC));
  if (made.get() < 0) {
    return fail(error_text(errno));
  }
  const fs::path tmp = name;
  {
    Fd fd(made.release());
    // The error number comes in as an argument, so it is read before removing the file can change
    // errno.
    const auto give_up = [&tmp](int err) {
      std::error_code ignored;
      fs::remove(tmp, ignored);
      return fail(error_text(err));
    };
    std::string_view rest = *text;
    // A write may take fewer bytes than offered: after 10 of 40, the remaining 30 are offered
    // again. An interrupted call is simply repeated.
    while (!rest.empty()) {
      const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return give_up(errno);
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data must be on disk before the rename, or a crash could leave config.json naming a file
    // whose content never arrived.
    if (::fsync(fd.get()) != 0) {
      return give_up(errno);
    }
    // Closed by hand because close can report a late write error. The release keeps the destructor
    // from closing the same number twice.
    if (::close(fd.release()) != 0) {
      return give_up(errno);
    }
  }
  if (auto ec = rename(tmp, config_path)) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail(ec.message());
  }
  return {};
}

Status persist_current_db_path(const fs::path& config_path, const fs::path& default_db_path,
                               const fs::path& vault_path) {
  return update_config(config_path, [&](AppConfig& config) {
    if (same_path(vault_path, default_db_path)) {
      config.db_path.reset();
    } else {
      // The replacement of invalid bytes also keeps config_text from refusing the path.
      config.db_path = utf8::lossy(vault_path.native());
    }
  });
}

Result<DataFolderLock> DataFolderLock::acquire(const fs::path& data_dir) {
  const fs::path path = data_dir / std::string(kLockFileName);
  // O_NOFOLLOW refuses a symbolic link in place of the lock file. O_CLOEXEC keeps the descriptor
  // out of programs this process starts, which would otherwise go on holding the lock.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return fail(error_text(errno));
  }
  // The lock belongs to the open file, not to the file's presence, so a lock file left from an
  // earlier run blocks nobody.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return fail(fmt::format(fmt::runtime(kDataFolderInUse), utf8::lossy(data_dir.native())));
    }
    return fail(error_text(errno));
  }
  return DataFolderLock(fd.release());
}

// The source is left with -1, so its destructor does not release the lock that has just moved.
DataFolderLock::DataFolderLock(DataFolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

DataFolderLock::~DataFolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the file releases the lock
}

void remember_dialog_path(const fs::path& path) {
  std::lock_guard lock(g_scope_mutex);
  g_dialog_paths.insert(scope_key(path));
}

Status allow_fs_path(const fs::path& path) {
  std::lock_guard lock(g_scope_mutex);
  const fs::path key = scope_key(path);
  // The normalised path must be absolute and must equal a remembered one; allowing a folder admits
  // nothing inside it.
  if (!key.is_absolute() || !g_dialog_paths.contains(key)) {
    return fail("File access is granted only to a file chosen in a file dialog");
  }
  g_allowed_paths.insert(key);
  return {};
}

bool fs_path_allowed(const fs::path& path) {
  std::lock_guard lock(g_scope_mutex);
  return g_allowed_paths.contains(scope_key(path));
}

}  // namespace korvalune::db
