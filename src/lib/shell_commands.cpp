#include "lib/shell_commands.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "utf8.hpp"

namespace korvalune::shell_commands {

namespace {

constexpr std::string_view kNoMainWindow = "main window not found";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kExportTitle = "Export Appearance Settings";
constexpr std::string_view kImportTitle = "Import Appearance Settings";

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string errno_text(int error) { return std::system_category().message(error); }

std::vector<FileFilter> appearance_filters() { return {FileFilter{std::string(kAppearanceFilterName), {"json"}}}; }

}  // namespace

std::string get_app_features() {
  AppFeatures features;
  return fmt::format(R"({{"importExport":{},"vaultFileOps":{}}})", features.import_export, features.vault_file_ops);
}

Status toggle_devtools(ShellServices& shell) {
  if (!shell.has_main_window()) return fail(std::string(kNoMainWindow));
  (void)shell.toggle_devtools();
  return {};
}

Status write_appearance_file(const std::filesystem::path& path, std::string_view content) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return fail(errno_text(errno));
  if (!content.empty() && std::fwrite(content.data(), 1, content.size(), file.get()) != content.size()) {
    return fail(errno_text(errno));
  }
  if (std::fclose(file.release()) != 0) return fail(errno_text(errno));
  return {};
}

Result<std::string> read_appearance_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(ec.message());
  if (size > kAppearanceFileLimit) {
    return fail(fmt::format("Appearance file is too large ({} KiB); the limit is {} KiB", size / 1024,
                            kAppearanceFileLimit / 1024));
  }
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(errno_text(errno));
  std::string text;
  char buffer[16384];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    text.append(buffer, n);
    if (text.size() > kAppearanceFileLimit) {  // the file grew after its size was read
      return fail(fmt::format("Appearance file is too large ({} KiB); the limit is {} KiB", text.size() / 1024,
                              kAppearanceFileLimit / 1024));
    }
  }
  if (std::ferror(file.get())) return fail(errno_text(errno));
  if (!utf8::is_valid(text)) return fail(std::string(kNotUtf8));
  return text;
}

Status export_appearance_settings(ShellServices& shell, std::string_view content) {
  auto path = shell.pick_save_file(kExportTitle, kAppearanceFileName, appearance_filters());
  if (!path) return fail(std::string(kCancelled));
  return write_appearance_file(*path, content);
}

Result<std::string> import_appearance_settings(ShellServices& shell) {
  auto path = shell.pick_open_file(kImportTitle, appearance_filters());
  if (!path) return fail(std::string(kCancelled));
  return read_appearance_file(*path);
}

}  // namespace korvalune::shell_commands
