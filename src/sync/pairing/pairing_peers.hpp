// Paired devices as the page manages them: the address texts it gives, the answer to a pasted pairing link, and
// the vault steps of correcting an address and unpairing.
//
//   socket address = IPv4 ":" port  |  "[" IPv6 "]" ":" port      port: decimal digits, 0 to 65535
//   link answer    = {"address":"{address}:{port}","code":"{code}"}
#pragma once

#include <asio/ip/tcp.hpp>
#include <string>
#include <string_view>

#include "result.hpp"
#include "sync/pairing/pairing_link.hpp"
#include "sync/records/state.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::pairing {

inline constexpr std::string_view kNotPaired = "That device is not paired with this vault";

// The text as given, untrimmed: "{text} is not an address and port, like 192.168.1.24:51413".
[[nodiscard]] Result<asio::ip::tcp::endpoint> socket_address(std::string_view text);

// What a read pairing link answers to the page.
[[nodiscard]] std::string parsed_invite_json(const invite::Invite& invite);

// Replaces a paired device's remembered address; kNotPaired when the device is not paired.
[[nodiscard]] Status set_peer_address(vault::Vault& vault, const state::DeviceId& peer,
                                      const asio::ip::tcp::endpoint& address);

// Forgets one device (paired or not), then purges the deletion records every remaining device has acknowledged.
[[nodiscard]] Status unpair_and_purge(vault::Vault& vault, const state::DeviceId& peer);

}  // namespace korvalune::sync::pairing
