// The application's fixed configuration as the shell receives it at start-up: product, version and identifier,
// the main window entry and its icon, the page's origin and the content security policy. Every value is compiled in.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_context/assets.hpp"
#include "app_info.hpp"

namespace korvalune::app_context {

// Product name, version and identifier come from one place.
inline constexpr std::string_view kProductName = app_info::kProductName;
inline constexpr std::string_view kVersion = app_info::kVersion;
inline constexpr std::string_view kIdentifier = app_info::kIdentifier;

// The page's only origin: our own URI scheme with one fixed host. The page's local storage belongs to this origin,
// so neither may ever change.
inline constexpr std::string_view kPageScheme = "kvl-app";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "kvl-app://localhost";

// Web content gets no network: every request that is not our own scheme goes to the discard port.
inline constexpr std::string_view kProxyUrl = "http://127.0.0.1:9/";

// The default window icon: kWindowIconSize x kWindowIconSize pixels, RGBA with 8 bits per channel, row by row from
// the top left, every pixel opaque.
inline constexpr int kWindowIconSize = 32;

struct WindowEntry {
  std::string label;
  std::string url;  // an application path served from the asset table
  std::string title;
  double width = 0;
  double height = 0;
  bool resizable = true;
  bool drag_drop_enabled = false;  // the shell's native file drop handling; off leaves drops to the page
  std::string proxy_url;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string_view authors;
  std::string_view description;
  std::string_view short_name;
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowEntry> windows;
  std::string content_security_policy;
  PackageDetails package;
  const AssetTable* assets = nullptr;                 // compiled-in, lives as long as the program
  std::span<const std::uint8_t> default_window_icon;  // compiled-in raw pixels (see kWindowIconSize)
};

// Builds the context once; throws std::runtime_error when a compiled-in value fails to parse.
[[nodiscard]] ApplicationContext build_context(const AssetTable& assets);

// The window entry labelled `label` (the first one, should there be several), or nullptr.
[[nodiscard]] const WindowEntry* find_window(const ApplicationContext& context, std::string_view label);

// "MAJOR.MINOR.PATCH" with no pre-release or build part; throws std::runtime_error otherwise.
[[nodiscard]] SemanticVersion parse_version(std::string_view text);

// The configured policy with the given script hashes added to its script-src directive.
[[nodiscard]] std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> script_hashes);

}  // namespace korvalune::app_context
