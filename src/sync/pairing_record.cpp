/*
 * Adopts the other device's identity in the vault and then remembers its address, each step
 * running only if the one before succeeded.
 */
#include "sync/pairing_record.hpp"

#include "diagnostics/logging.hpp"

namespace korvalune::sync::pairing {

Status record_paired_device(vault::Vault& vault, const state::DeviceIdentity& identity,
                            const asio::ip::address& reached_at) {
  // Read before adopt_peer removes that record, because the warning below still needs the old
  // name.
  std::optional<state::PeerRecord> replaced;
  if (identity.predecessor) {
    auto known = state::peer(vault, *identity.predecessor);
    if (!known) return fail(std::move(known.error()));
    replaced = std::move(*known);
  }
  if (auto adopted = state::adopt_peer(vault, identity); !adopted) return adopted;
  if (replaced) {
    log::for_target("korvalune_lib::sync::app")
        ->warn("sync: {} replaces the paired device {} (\"{}\"); its record was removed", identity.name,
               vault::model::to_hex(*identity.predecessor), replaced->name);
  }
  // Without a port there is no endpoint to remember, and the pairing still succeeds.
  if (!identity.sync_port) return {};
  // Only the 16 address bytes are carried over, so fe80::1%3 is remembered as fe80::1.
  const asio::ip::address address =
      reached_at.is_v6() ? asio::ip::address(asio::ip::address_v6(reached_at.to_v6().to_bytes())) : reached_at;
  return state::remember_peer_address(vault, identity.device_id, asio::ip::tcp::endpoint(address, *identity.sync_port));
}

}  // namespace korvalune::sync::pairing
