/*
 * Carries a pairing offer from the holder's screen to the joiner. offer_for() builds the link with
 * pairing_link() and draws it with qr_svg(), and to_json() writes the result out for display. On
 * the other side Invite::parse() takes the link apart again, so the keys and prefix written by
 * pairing_link() must stay the ones it reads.
 */
#include "sync/pairing/pairing_link.hpp"

#include <fmt/format.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "strict_json.hpp"
#include "utf8.hpp"

namespace korvalune::sync::invite {
namespace {

constexpr std::string_view kNotALink = "That is not a Korvalune pairing link";
constexpr std::string_view kNoAddress = "The link has no address";
constexpr std::string_view kNoCode = "The link has no code";
constexpr std::string_view kNoPort = "The link has no port";
constexpr std::string_view kBadPort = "The link's port is not a number";

// An optional "+", then one or more ASCII digits, worth 1 to 65535.
std::optional<std::uint16_t> port_of(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Catches a lone "+" as well as an empty value.
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next multiplication and
    // cannot overflow, however long the text. "65536" fails at its last digit (6553 * 10 + 6),
    // while "0080" passes as 80.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The QRcode is allocated by libqrencode and has to go back through its own free function.
struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

Result<Invite> Invite::parse(std::string_view link) {
  std::string_view text = utf8::trim_white_space(link);
  if (!text.starts_with(kLinkPrefix) || text.substr(kLinkPrefix.size(), 1) != "?") return fail(std::string(kNotALink));
  std::string_view query = text.substr(kLinkPrefix.size() + 1);

  std::optional<std::string_view> address, port, code;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (const std::size_t eq = part.find('='); eq != std::string_view::npos) {
      const std::string_view key = part.substr(0, eq);
      const std::string_view value = part.substr(eq + 1);
      if (key == "a") address = value;
      if (key == "p") port = value;
      if (key == "c") code = value;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }

  if (!address || address->empty()) return fail(std::string(kNoAddress));
  if (!code || code->empty()) return fail(std::string(kNoCode));
  // Only a missing key counts as no port; an empty "p=" goes on to port_of() and is reported as
  // not a number.
  if (!port) return fail(std::string(kNoPort));
  auto number = port_of(*port);
  if (!number) return fail(std::string(kBadPort));
  // The views point into the caller's text, so they are copied for the Invite to outlive it.
  return Invite{std::string(*address), *number, std::string(*code)};
}

std::string pairing_link(std::string_view address, std::uint16_t port, std::string_view code) {
  return fmt::format("{}?a={}&p={}&c={}", kLinkPrefix, address, port, code);
}

Result<std::string> qr_svg(std::string_view text) {
  // The encoder gives its reason only through errno, so an older value must not be left to pass
  // for it.
  errno = 0;
  // The mixed-mode encoder reads a C string; a text with a NUL byte goes whole in byte mode.
  std::unique_ptr<QRcode, QrFree> code(
      text.find('\0') == std::string_view::npos
          ? QRcode_encodeString(std::string(text).c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
          : QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                              QR_ECLEVEL_M));
  if (!code) {
    // Saved at once, before the formatting below can change errno.
    const int reason = errno;
    return fail(fmt::format("could not encode a QR code: {}",
                            reason == ERANGE ? "the text is too long for any version" : std::strerror(reason)));
  }
  const int n = code->width;
  std::string path;
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) {
      // Only the lowest bit tells dark from light; libqrencode uses the others to mark the kind of
      // module.
      if ((code->data[row * n + col] & 1) == 0) continue;
      if (!path.empty()) path += ' ';
      // The 1 added to each coordinate leaves the border on the top and left, and n + 2 in the
      // viewBox leaves it on the right and bottom. Row 0, column 2 becomes "M3,1h1v1h-1z"; a code
      // 21 modules wide gets a viewBox of 23.
      path += fmt::format("M{},{}h1v1h-1z", col + 1, row + 1);
    }
  }
  return fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {0} {0}" shape-rendering="crispEdges">)"
                     R"(<path d="{1}"/></svg>)",
                     n + 2, path);
}

std::string PairingOffer::to_json() const {
  strict_json::ObjectWriter writer(qr_svg ? qr_svg->size() + 256 : 256);
  return writer.text("code", code)
      .unsigned_int("port", port)
      .unsigned_int("expiresInSecs", expires_in_secs)
      .text_or_null("address", address)
      .text_or_null("link", link)
      .text_or_null("qrSvg", qr_svg)
      .finish();
}

PairingOffer offer_for(std::string_view code, std::uint16_t port,
                       const std::optional<asio::ip::address>& local_address) {
  PairingOffer offer;
  offer.code = std::string(code);
  offer.port = port;
  if (local_address) {
    offer.address = local_address->to_string();
    offer.link = pairing_link(*offer.address, port, code);
    // A drawing error is dropped: the offer keeps its link and code, and qrSvg is written as null.
    if (auto svg = qr_svg(*offer.link)) offer.qr_svg = std::move(*svg);
  }
  return offer;
}

}  // namespace korvalune::sync::invite
