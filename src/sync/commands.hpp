// The sync commands that manage paired devices and read pairing links.
#pragma once

#include <string>

#include "app_state/app_state.hpp"
#include <nlohmann/json.hpp>
#include "result.hpp"

namespace korvalune::sync::commands {

using Json = nlohmann::ordered_json;

// {"address":"host:port","code":"…"}
[[nodiscard]] Result<Json> read_link(const std::string& link);
[[nodiscard]] Status set_peer_address(AppState& state, const std::string& peer, const std::string& address);
// Forgets one device (an unknown one too), then purges what every remaining device acknowledged.
[[nodiscard]] Status unpair(AppState& state, const std::string& peer);
// Stops listening and forgets every paired device and this vault's sync identity; the device key file stays.
[[nodiscard]] Status forget_all(AppState& state);

}  // namespace korvalune::sync::commands
