#include "lib/shell_commands.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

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

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    for (int k = 1; k <= need; ++k) {
      if (i + k >= s.size()) return false;
      auto d = static_cast<unsigned char>(s[i + k]);
      if (d < lo || d > hi) return false;
      lo = 0x80;
      hi = 0xBF;
    }
    i += need + 1;
  }
  return true;
}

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
  if (!valid_utf8(text)) return fail(std::string(kNotUtf8));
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
