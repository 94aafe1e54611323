/*
 * Turns address texts into endpoints, answers a read pairing link as JSON, and carries out two
 * changes to the paired devices kept in a vault. Parsing accepts literal addresses only and does
 * no name lookup. The vault functions stop at the first failing step and pass its text on.
 */
#include "sync/pairing/pairing_peers.hpp"

#include <fmt/format.h>

#include "strict_json.hpp"

namespace korvalune::sync::pairing {
namespace {

std::optional<std::uint16_t> port_of(std::string_view digits) {
  // Five digits reach at most 99999, which cannot overflow `value`. Thus "00080" gives 80, "65536"
  // fails the range test below, and "000080" is refused for its length.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<asio::ip::tcp::endpoint> endpoint_of(std::string_view text) {
  // The last colon is the one before the port, since an IPv6 host has colons of its own:
  // "[::1]:80" splits into "[::1]" and "80".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = port_of(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  asio::error_code error;
  if (host.starts_with('[') && host.ends_with(']') && host.size() > 2) {
    auto v6 = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), error);
    if (error) return std::nullopt;
    return asio::ip::tcp::endpoint(v6, *port);
  }
  // An IPv6 address without brackets ends up here and is refused, as is an empty "[]".
  auto v4 = asio::ip::make_address_v4(std::string(host), error);
  if (error) return std::nullopt;
  return asio::ip::tcp::endpoint(v4, *port);
}

}  // namespace

Result<asio::ip::tcp::endpoint> socket_address(std::string_view text) {
  auto endpoint = endpoint_of(text);
  if (!endpoint) return fail(fmt::format("{} is not an address and port, like 192.168.1.24:51413", text));
  return *endpoint;
}

std::string parsed_invite_json(const invite::Invite& invite) {
  return strict_json::ObjectWriter()
      .text("address", fmt::format("{}:{}", invite.address, invite.port))
      .text("code", invite.code)
      .finish();
}

Status set_peer_address(vault::Vault& vault, const state::DeviceId& peer, const asio::ip::tcp::endpoint& address) {
  auto known = state::peer(vault, peer);
  if (!known) return fail(std::move(known.error()));
  // The lookup can succeed and still find no device, which is a different answer from a failing
  // vault.
  if (!*known) return fail(std::string(kNotPaired));
  return state::remember_peer_address(vault, peer, address);
}

Status unpair_and_purge(vault::Vault& vault, const state::DeviceId& peer) {
  // Unpairing comes first so that the purge no longer waits for this device's acknowledgements. If
  // the purge then fails, the error is returned although the device is already gone.
  if (auto gone = state::unpair(vault, peer); !gone) return fail(std::move(gone.error()));
  if (auto purged = state::purge_acknowledged_deletions(vault); !purged) return fail(std::move(purged.error()));
  return {};
}

}  // namespace korvalune::sync::pairing
