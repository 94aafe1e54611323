/*
 * Splits URLs by hand into scheme, host and port to answer navigation and origin questions.
 * split_scheme runs first and hands the remainder to authority, and tuple_origin joins the two
 * into a normalised value that can be compared or printed. allows_navigation decides on the scheme
 * alone unless a development origin is given, whereas is_app_url also looks at the host and port.
 */
#include "app_context/webview_guard.hpp"

#include <algorithm>

#include "app_context/config.hpp"

namespace korvalune::webview_guard {

namespace {

// Equality is memberwise, so it means same origin only because tuple_origin has already lowered
// scheme and host and dropped default ports.
struct TupleOrigin {
  std::string scheme;
  std::string host;
  std::string port;  // empty for the scheme's default
  bool operator==(const TupleOrigin&) const = default;
};

// Changes ASCII letters only and does not depend on the locale, unlike std::tolower.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme in lower case, or nothing when the text does not start with one; `rest` gets what follows the ":".
std::optional<std::string> split_scheme(std::string_view url, std::string_view& rest) {
  // Leading C0 controls and spaces are not part of a URL.
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  auto colon = url.find(':');
  // A path such as "/a:b" does have a colon but fails the character check below, as its first
  // character is no letter.
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i], i == 0)) return std::nullopt;
  }
  rest = url.substr(colon + 1);
  return lower(url.substr(0, colon));
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

// The page's own scheme is not in this list, so tuple_origin yields nothing for it and is_app_url
// calls authority directly.
bool has_tuple_origin(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

// Host and port of a hierarchical URL's authority; nothing when there is no host.
std::optional<std::pair<std::string, std::string>> authority(std::string_view rest, bool special) {
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else {
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
  }
  auto end = rest.find_first_of(special ? "/\\?#" : "/?#");
  std::string_view auth = rest.substr(0, end);
  // User information must go before the port is looked for, since it may hold a colon:
  // "user:pw@host:81" leaves "host:81".
  if (auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  std::string_view host = auth, port;
  // An IPv6 literal has colons of its own, so the port is sought only after the bracket:
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (auth.starts_with('[')) {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = auth.substr(0, close + 1);
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (auto colon = auth.rfind(':'); colon != std::string_view::npos) {
    host = auth.substr(0, colon);
    port = auth.substr(colon + 1);
  }
  if (host.empty() && special) return std::nullopt;
  // An empty port passes, so "host:" counts as having none. Leading zeros are then removed down to
  // one digit, turning "0080" into "80".
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
  return std::pair{special ? lower(host) : std::string(host), std::string(port)};
}

std::optional<TupleOrigin> tuple_origin(std::string_view url) {
  std::string_view rest;
  auto scheme = split_scheme(url, rest);
  if (!scheme) return std::nullopt;
  if (*scheme == "blob") return tuple_origin(rest);
  if (!has_tuple_origin(*scheme)) return std::nullopt;
  auto auth = authority(rest, true);
  if (!auth) return std::nullopt;
  TupleOrigin origin{*scheme, auth->first, auth->second};
  if (origin.port == default_port(origin.scheme)) origin.port.clear();
  return origin;
}

}  // namespace

bool allows_navigation(std::string_view url, const std::optional<std::string>& development_origin) {
  std::string_view rest;
  auto scheme = split_scheme(url, rest);
  if (!scheme) return false;
  if (*scheme == app_context::kPageScheme) return true;
  if (*scheme == "about") return true;
  if (development_origin) {
    auto wanted = tuple_origin(*development_origin);
    auto actual = tuple_origin(url);
    // Both sides must have parsed. Comparing the optionals directly would treat two URLs without a
    // tuple origin as equal.
    return wanted && actual && *wanted == *actual;
  }
  return false;
}

std::string serialized_origin(std::string_view url) {
  auto origin = tuple_origin(url);
  if (!origin) return "null";
  std::string out = origin->scheme + "://" + origin->host;
  if (!origin->port.empty()) out += ":" + origin->port;
  return out;
}

bool is_app_url(std::string_view url) {
  std::string_view rest;
  auto scheme = split_scheme(url, rest);
  if (!scheme || *scheme != app_context::kPageScheme) return false;
  auto auth = authority(rest, false);
  // The scheme is not special here, so the host keeps its case and must match kPageHost exactly,
  // and any port digits make the answer false.
  return auth && auth->first == app_context::kPageHost && auth->second.empty();
}

}  // namespace korvalune::webview_guard
