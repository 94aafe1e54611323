// Which navigations the main window's web view may perform: only our own page scheme and "about" URLs.
//
// There is deliberately no rule for an http(s) pseudo-host of our own: in this web view such a host would be a real
// server on the loopback address, and we serve nothing there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvalune::webview_guard {

// True when the web view may load `url`. With a development origin, URLs of exactly that origin (scheme, host,
// port) pass too; the main window is built without one.
[[nodiscard]] bool allows_navigation(std::string_view url, const std::optional<std::string>& development_origin);

// The URL's origin serialised for a log line: "scheme://host[:port]" (the port only when not the scheme's default),
// or "null" for an opaque origin. Path, query and fragment never appear.
[[nodiscard]] std::string serialized_origin(std::string_view url);

// True when `url` belongs to our own page: our scheme with our fixed host.
[[nodiscard]] bool is_app_url(std::string_view url);

inline constexpr std::string_view kRefusedNavigation = "Refused a navigation away from the app: {}";
inline constexpr std::string_view kRefusedNewWindow = "Refused a new window: {}";

}  // namespace korvalune::webview_guard
