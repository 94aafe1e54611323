// Pairing from the commands' side: the holder's pairing task with its own socket and 180-second window, and the
// joiner's dial, exchange and adoption, with the join that waits for an encrypted vault's passphrase.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app_state/app_state.hpp"
#include <nlohmann/json.hpp>
#include "result.hpp"
#include "secret.hpp"
#include "sync/channel/identity.hpp"
#include "sync/records/state.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::app {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kPairingCouldNotStart = "pairing could not start";
inline constexpr std::string_view kNoPendingJoin = "There is no pairing waiting for a passphrase";

// A join of an encrypted vault that waits for its passphrase.
class PendingJoin {
 public:
  vault::VaultHeader header;
  state::DeviceIdentity holder;
  std::optional<std::filesystem::path> previous;  // the vault that was open, when it held items
  std::filesystem::path target;                   // the vault file open when the join began
  std::optional<vault::KeyCheck> key_check;
  asio::ip::tcp::endpoint address;
  identity::KeyPair key_pair;
};

// What the paired event carries: {"paired": name} or {"error": text}.
using PairedEvent = std::function<void(const Json&)>;

// Starts a detached pairing task and answers its offer (as JSON) once it has one; the task reports its end
// through `paired`.
[[nodiscard]] asio::awaitable<Result<Json>> start_pairing(AppState& state, std::string device_name,
                                                                PairedEvent paired);

// {"peer":…,"joinedDatabase":…|null,"previousDatabase":…|null}, or "ENCRYPTED: {holder}" with a pending join kept.
[[nodiscard]] asio::awaitable<Result<Json>> join(AppState& state, std::string address, std::string code,
                                                       std::string device_name);
[[nodiscard]] Result<Json> finish_join(AppState& state, const SecretString& passphrase, bool anyway);
[[nodiscard]] Result<bool> cancel_pending_join(AppState& state);

}  // namespace korvalune::sync::app
