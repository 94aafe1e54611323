/*
 * Assembles the application's fixed start-up data: names, version, the main window, the content
 * security policy, the window icon and a pointer to the embedded files. build_context checks the
 * proxy URL and parses the version on the way, and a malformed value ends it with a
 * std::runtime_error. The icon is not loaded but computed from pixel coordinates at compile time.
 * policy_with_hashes stands apart from that: it extends a policy for a single page while a request
 * is being answered.
 */
#include "app_context/config.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <stdexcept>

namespace korvalune::app_context {

namespace {

// Eleven directives in a fixed order. The page reaches the backend through a script message, which the policy does
// not cover, so connect-src and img-src name no pseudo-host of their own: such a host would be a real http origin on
// the loopback address here. The page's templates and messages are compiled when it is built, so no script may
// evaluate text as code.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; img-src 'self' data:; "
    "media-src 'self' blob: mediastream:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

constexpr std::string_view kAuthors = "Korvalune";
constexpr std::string_view kDescription =
    "Local-first, Markdown-native note taking with structured entries and encrypted storage.";
constexpr std::string_view kShortName = "korvalune";

// The window icon: a blue rounded tile with a written page on the page's dark ground.
struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kIconGround{0x1e, 0x1e, 0x2e};
constexpr Rgb kIconTile{0x89, 0xb4, 0xfa};
constexpr Rgb kIconPage{0xcd, 0xd6, 0xf4};

// Clamps the point to the square shrunk by `radius` and measures the distance to the clamped
// point, so only the corners are rounded. With lo 2, hi 29 and radius 5, the first corner's centre
// is (7, 7): (3, 4) gives 16 + 9 = 25 and is inside, (2, 2) gives 50 and is outside.
constexpr bool inside_rounded_square(int x, int y, int lo, int hi, int radius) {
  if (x < lo || x > hi || y < lo || y > hi) return false;
  int cx = x < lo + radius ? lo + radius : (x > hi - radius ? hi - radius : x);
  int cy = y < lo + radius ? lo + radius : (y > hi - radius ? hi - radius : y);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// The shapes overlap, so they are tested from the top layer down: written lines, page, tile,
// ground. The lines take the tile's colour and leave three pixels of page on either side.
constexpr Rgb icon_pixel(int x, int y) {
  bool page = x >= 9 && x <= 22 && y >= 7 && y <= 24;
  bool line = page && x >= 12 && x <= 19 && (y == 11 || y == 14 || y == 17 || y == 20);
  if (line) return kIconTile;
  if (page) return kIconPage;
  if (inside_rounded_square(x, y, 2, 29, 5)) return kIconTile;
  return kIconGround;
}

using IconPixels = std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>;

constexpr IconPixels make_icon() {
  IconPixels pixels{};
  for (int y = 0; y < kWindowIconSize; ++y) {
    for (int x = 0; x < kWindowIconSize; ++x) {
      Rgb c = icon_pixel(x, y);
      // Rows run from the top, four bytes to a pixel in the order red, green, blue, alpha; pixel
      // (3, 0) starts at byte 12.
      auto at = static_cast<std::size_t>((y * kWindowIconSize + x) * 4);
      pixels[at] = c.r;
      pixels[at + 1] = c.g;
      pixels[at + 2] = c.b;
      pixels[at + 3] = 0xff;
    }
  }
  return pixels;
}

constexpr IconPixels kWindowIcon = make_icon();

std::uint64_t parse_number(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  bool leading_zero = part.size() > 1 && part.front() == '0';
  // from_chars stops quietly at the first character that is no digit, so the end must be compared
  // too, or "3-beta" would pass as 3. Overflow is reported through `ec`. "0" is valid, "01" is
  // not.
  if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || leading_zero) {
    throw std::runtime_error(fmt::format("invalid version \"{}\"", whole));
  }
  return value;
}

// Accepts only an absolute http URL with a host, which is all the configuration holds.
void check_http_url(std::string_view url) {
  constexpr std::string_view kPrefix = "http://";
  if (!url.starts_with(kPrefix) || url.size() == kPrefix.size() || url[kPrefix.size()] == '/') {
    throw std::runtime_error(fmt::format("invalid URL \"{}\"", url));
  }
}

}  // namespace

SemanticVersion parse_version(std::string_view text) {
  auto first = text.find('.');
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) throw std::runtime_error(fmt::format("invalid version \"{}\"", text));
  return SemanticVersion{parse_number(text.substr(0, first), text),
                         parse_number(text.substr(first + 1, second - first - 1), text),
                         parse_number(text.substr(second + 1), text)};
}

std::string policy_with_hashes(std::string_view policy, std::span<const std::string_view> script_hashes) {
  std::string out;
  std::size_t start = 0;
  // Splits at "; " and joins the directives again in the same order. After the last one, `start`
  // lies two past the end, which stops the loop; an empty policy gives an empty string.
  while (start <= policy.size()) {
    auto end = policy.find("; ", start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = policy.substr(start, end - start);
    if (!out.empty()) out += "; ";
    out += directive;
    // The space in the prefix keeps longer names such as "script-src-elem" from matching. Without
    // a script-src directive the hashes are not added anywhere.
    if (directive.starts_with("script-src ") || directive == "script-src") {
      for (auto hash : script_hashes) {
        out += ' ';
        out += hash;
      }
    }
    start = end + 2;
  }
  return out;
}

ApplicationContext build_context(const AssetTable& assets) {
  ApplicationContext context;
  context.product_name = std::string(kProductName);
  context.version = std::string(kVersion);
  context.identifier = std::string(kIdentifier);

  check_http_url(kProxyUrl);
  WindowEntry main{.label = "main",
                   .url = "index.html",
                   .title = std::string(kProductName),
                   .width = 800,
                   .height = 600,
                   .resizable = true,
                   .drag_drop_enabled = false,
                   .proxy_url = std::string(kProxyUrl)};
  context.windows.push_back(std::move(main));

  context.content_security_policy = std::string(kContentSecurityPolicy);
  context.package = PackageDetails{.name = std::string(kProductName),
                                   .version = parse_version(kVersion),
                                   .authors = kAuthors,
                                   .description = kDescription,
                                   .short_name = kShortName};
  // Only the address is kept, so the table must outlive the context.
  context.assets = &assets;
  context.default_window_icon = kWindowIcon;
  return context;
}

// Returns the first entry with this label, or null. The pointer refers into the context's own
// window list and must not be used after the context is gone.
const WindowEntry* find_window(const ApplicationContext& context, std::string_view label) {
  for (const auto& entry : context.windows) {
    if (entry.label == label) return &entry;
  }
  return nullptr;
}

}  // namespace korvalune::app_context
