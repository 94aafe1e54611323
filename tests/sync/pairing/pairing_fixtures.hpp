// Small pieces shared by the pairing tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "support/vault_maker.hpp"
#include "sync/records/state.hpp"
#include "sync/records/state_records.hpp"

namespace korvalune::sync::pairing::fixtures {

// A wall-clock time in nanoseconds since the Unix epoch (November 2023).
inline constexpr std::uint64_t kNow = 1'700'000'000'000'000'000;

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An identity whose key bytes all hold `seed`, with the device id of that key.
inline state::DeviceIdentity identity_named(std::string name, std::uint8_t seed,
                                            std::optional<std::uint16_t> sync_port = std::nullopt) {
  state::DeviceIdentity identity;
  identity.static_key = Bytes(32, seed);
  identity.device_id = state::device_id_of(identity.static_key);
  identity.name = std::move(name);
  identity.sync_port = sync_port;
  return identity;
}

}  // namespace korvalune::sync::pairing::fixtures
