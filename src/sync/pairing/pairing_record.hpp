// The open vault's side of pairing: what this device announces before the exchange, and the other device recorded
// once the exchange has opened its identity (on the holder the joiner, on the joiner the holder). The caller holds
// the open vault (lock "vault").
#pragma once

#include <asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "result.hpp"
#include "sync/pairing/pairing_messages.hpp"
#include "sync/records/state.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::pairing {

inline constexpr std::string_view kOpenBeforePairing =
    "Open this vault before pairing — the other device needs its key material";

// This device's identity record made to name `public_key`, then the identity it announces under `device_name`,
// with the sync listener's port when it listens.
[[nodiscard]] Result<state::DeviceIdentity> announced_identity(vault::Vault& vault, state::PublicKey public_key,
                                                               std::string_view device_name,
                                                               std::optional<std::uint16_t> sync_port);

// What the holder offers: the identity as above and a copy of the vault header with a fresh key check.
struct HolderMaterials {
  HeaderClone header;
  state::DeviceIdentity identity;
};
[[nodiscard]] Result<HolderMaterials> holder_materials(vault::Vault& vault, state::PublicKey public_key,
                                                       std::string_view device_name,
                                                       std::optional<std::uint16_t> sync_port);

// Stores `identity` as a paired device, refused with the malformed-message error when it fails the identity check
// of state.hpp, so a record never names a key it was not made from (a device it names as predecessor is unpaired
// first, and that removal is
// logged) and, when it announced a sync port, remembers it at `reached_at` (the address this pairing reached it
// at; for IPv6 without flow information or scope) with that port.
[[nodiscard]] Status record_paired_device(vault::Vault& vault, const state::DeviceIdentity& identity,
                                          const asio::ip::address& reached_at);

}  // namespace korvalune::sync::pairing
