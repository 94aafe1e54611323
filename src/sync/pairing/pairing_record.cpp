/*
 * Builds what this device announces in a pairing and writes the other device into the vault
 * afterwards. Both announcing functions first establish the identity record for the given key and
 * only then read the identity, so a failed first step ends the call before anything is handed out.
 * Recording validates the received identity, stores it as a peer and remembers its address, and
 * returns the first error it meets.
 */
#include "sync/pairing/pairing_record.hpp"

#include "diagnostics/logging.hpp"

namespace korvalune::sync::pairing {

Result<state::DeviceIdentity> announced_identity(vault::Vault& vault, state::PublicKey public_key,
                                                 std::string_view device_name, std::optional<std::uint16_t> sync_port) {
  if (auto established = state::establish_identity(vault, public_key); !established) {
    return fail(std::move(established.error()));
  }
  return state::my_identity(vault, public_key, device_name, sync_port);
}

Result<HolderMaterials> holder_materials(vault::Vault& vault, state::PublicKey public_key, std::string_view device_name,
                                         std::optional<std::uint16_t> sync_port) {
  if (auto established = state::establish_identity(vault, public_key); !established) {
    return fail(std::move(established.error()));
  }
  auto header = HeaderClone::of(vault);
  if (!header) return fail(std::move(header.error()));
  auto identity = state::my_identity(vault, public_key, device_name, sync_port);
  if (!identity) return fail(std::move(identity.error()));
  return HolderMaterials{std::move(*header), std::move(*identity)};
}

Status record_paired_device(vault::Vault& vault, const state::DeviceIdentity& identity,
                            const asio::ip::address& reached_at) {
  if (auto fault = state::identity_fault(identity)) return fail(PairingError::malformed(std::move(*fault)).text());
  // Looked up before adopt_peer, which removes the predecessor's record and with it the name the
  // log line needs. A predecessor that has no record here leaves this empty, and nothing is
  // logged.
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
  if (!identity.sync_port) return {};
  // Rebuilding an IPv6 address from its 16 bytes drops the scope id, which means something only on
  // this machine: fe80::1%3 is stored as fe80::1.
  const asio::ip::address address =
      reached_at.is_v6() ? asio::ip::address(asio::ip::address_v6(reached_at.to_v6().to_bytes())) : reached_at;
  return state::remember_peer_address(vault, identity.device_id, asio::ip::tcp::endpoint(address, *identity.sync_port));
}

}  // namespace korvalune::sync::pairing
