#include "lib/shell_commands.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "file_ops.hpp"
#include "utf8.hpp"

namespace korvalune::shell_commands {

namespace {

constexpr std::string_view kNoMainWindow = "main window not found";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kExportTitle = "Export Appearance Settings";
constexpr std::string_view kImportTitle = "Import Appearance Settings";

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
  return files::write_replacing(path, content, files::Access::kShared);
}

Result<std::string> read_appearance_file(const std::filesystem::path& path) {
  const auto too_large = [](std::uint64_t size) {
    return fail(fmt::format("Appearance file is too large ({} KiB); the limit is {} KiB", size / 1024,
                            kAppearanceFileLimit / 1024));
  };
  auto file = files::open_regular(path);
  if (!file) return fail(std::move(file.error().text));
  if (file->size() > kAppearanceFileLimit) return too_large(file->size());
  auto text = file->read_all(kAppearanceFileLimit);
  if (!text) {
    if (text.error().code == EFBIG) return too_large(kAppearanceFileLimit + 1);  // the file grew after it was opened
    return fail(std::move(text.error().text));
  }
  if (!utf8::is_valid(*text)) return fail(std::string(kNotUtf8));
  return std::move(*text);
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
