// The pairing link, its QR code, and the offer the holder shows.
//
// Link:  korvalune://pair?a={address}&p={port}&c={code}
//   address in its usual text form (dotted decimal, or IPv6 without brackets), port in decimal, the six-digit code;
//   values inserted as they are, no percent-encoding. Reading trims Unicode white space, needs the exact prefix and
//   "?", splits the query at "&", divides each part at its first "=" (parts without one are ignored), keeps only the
//   keys a, p and c (the last of a repeated key wins) and takes values byte for byte. Refusals, the first that
//   applies: not our prefix, no address, no code, no port key, a port that is not [+]digits in 1..65535.
//
// QR code (SVG, one line): level M, the smallest version that holds the text, a quiet border of one module:
//   <svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {n+2} {n+2}" shape-rendering="crispEdges">
//   <path d="M{x+1},{y+1}h1v1h-1z M..."/></svg>
//   one piece per dark module, rows from the top, columns from the left, pieces joined by one blank.
//
// Offer (compact JSON, keys in this order):
//   {"code":"123456","port":N,"expiresInSecs":180,"address":"..."|null,"link":"..."|null,"qrSvg":"..."|null}
#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace korvalune::sync::invite {

inline constexpr std::string_view kLinkPrefix = "korvalune://pair";
inline constexpr std::uint64_t kOfferLifetimeSecs = 180;

struct Invite {
  std::string address;  // non-empty, otherwise as the link gave it
  std::uint16_t port = 0;
  std::string code;  // non-empty, otherwise as the link gave it

  // "That is not a Korvalune pairing link", "The link has no address", "The link has no code",
  // "The link has no port", "The link's port is not a number".
  [[nodiscard]] static Result<Invite> parse(std::string_view link);
  friend bool operator==(const Invite&, const Invite&) = default;
};

// The link for an address, port and code.
[[nodiscard]] std::string pairing_link(std::string_view address, std::uint16_t port, std::string_view code);

// The SVG text of the QR code of `text`; "could not encode a QR code: {reason}".
[[nodiscard]] Result<std::string> qr_svg(std::string_view text);

// What the holder shows while it waits for the joiner.
struct PairingOffer {
  std::string code;
  std::uint16_t port = 0;  // the pairing socket's port
  std::uint64_t expires_in_secs = kOfferLifetimeSecs;
  std::optional<std::string> address;
  std::optional<std::string> link;
  std::optional<std::string> qr_svg;

  [[nodiscard]] std::string to_json() const;
};

// The offer for a code and pairing port; with this device's local address, also its link and (when it can be drawn)
// the link's QR code. Never fails.
[[nodiscard]] PairingOffer offer_for(std::string_view code, std::uint16_t port,
                                     const std::optional<asio::ip::address>& local_address);

}  // namespace korvalune::sync::invite
