// Recording the other device once pairing has opened its identity: on the holder for the joiner, on the joiner for
// the holder. The caller holds the open vault (lock "vault").
#pragma once

#include <asio/ip/address.hpp>

#include "result.hpp"
#include "sync/state.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::pairing {

// Stores `identity` as a paired device (a device it names as predecessor is unpaired first, and that removal is
// logged) and, when it announced a sync port, remembers it at `reached_at` (the address this pairing reached it
// at; for IPv6 without flow information or scope) with that port.
[[nodiscard]] Status record_paired_device(vault::Vault& vault, const state::DeviceIdentity& identity,
                                          const asio::ip::address& reached_at);

}  // namespace korvalune::sync::pairing
