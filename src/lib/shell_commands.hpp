// Small commands of the page that touch no vault: the build's optional features, the developer tools, and moving
// the page's appearance settings between the page and a file the user picks. The appearance text is never read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/shell_services.hpp"
#include "result.hpp"

namespace korvalune::shell_commands {

inline constexpr std::string_view kCancelled = "CANCELLED";
inline constexpr std::string_view kAppearanceFilterName = "Appearance";
inline constexpr std::string_view kAppearanceFileName = "appearance.json";
inline constexpr std::uintmax_t kAppearanceFileLimit = 1'048'576;  // a file of exactly this size is accepted

struct AppFeatures {
  bool import_export = true;
  bool vault_file_ops = false;
};

// {"importExport":true,"vaultFileOps":false}
[[nodiscard]] std::string get_app_features();

// Opens the developer tools when closed, closes them when open. Fails with "main window not found".
[[nodiscard]] Status toggle_devtools(ShellServices& shell);

// Asks where to save and writes `content` there unchanged; "CANCELLED" when the dialog is dismissed.
[[nodiscard]] Status export_appearance_settings(ShellServices& shell, std::string_view content);

// Asks for a file and answers its text; "CANCELLED" when the dialog is dismissed.
[[nodiscard]] Result<std::string> import_appearance_settings(ShellServices& shell);

// The file steps of the two commands, without the dialogs.
[[nodiscard]] Status write_appearance_file(const std::filesystem::path& path, std::string_view content);
[[nodiscard]] Result<std::string> read_appearance_file(const std::filesystem::path& path);

}  // namespace korvalune::shell_commands
