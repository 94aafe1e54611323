// The sync service: the vault lent to a sync run, outgoing runs over every paired device, the listener and its
// incoming runs, and the status snapshot. One run at a time passes the sync gate; a run reaches the vault only
// through its lease, and takes no lock across a network wait. Every link it makes and every exchange keep the time
// limits of the sync state, so a device that stops reading is cut off and the vault goes back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "app_state/app_state.hpp"
#include <nlohmann/json.hpp>
#include "result.hpp"
#include "sync/channel/identity.hpp"
#include "sync/channel/session.hpp"
#include "sync/events.hpp"

namespace korvalune::sync::app {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view kNoSyncIdentity = "This device has no sync identity yet";
inline constexpr std::string_view kSyncAlreadyRunning = "A sync is already running";

// The open vault, moved out of its slot for one exchange; dropping the lease puts it back.
class VaultLease {
 public:
  [[nodiscard]] static Result<VaultLease> take(AppState& state);
  VaultLease(VaultLease&& other) noexcept;
  VaultLease& operator=(VaultLease&&) = delete;
  ~VaultLease();
  vault::Vault& vault() { return *vault_; }

 private:
  VaultLease(AppState& state, vault::Vault vault) : state_(&state), vault_(std::move(vault)) {}
  AppState* state_;
  std::optional<vault::Vault> vault_;
};

// A paired device with a known address.
struct Dialable {
  std::string name;
  asio::ip::tcp::endpoint address;
  state::DeviceId id{};
  session::Key32 static_key{};
};

[[nodiscard]] std::filesystem::path device_key_path(const AppState& state);
[[nodiscard]] Result<std::vector<Dialable>> dialable_peers(vault::Vault& vault);
[[nodiscard]] Result<std::vector<session::Key32>> paired_keys(vault::Vault& vault);
// This device's key pair for the open vault, created and stored when it has none.
[[nodiscard]] Result<identity::KeyPair> device_keypair(AppState& state, const vault::Vault& vault);

// Dials every paired device with a known address, at most three passes while a pass moves anything; answers the
// results as a JSON array.
[[nodiscard]] asio::awaitable<Result<Json>> reconcile_all(AppState& state);

// Switches listening on (answers the port) or off (answers null).
[[nodiscard]] asio::awaitable<Result<std::optional<std::uint16_t>>> set_listening(AppState& state, bool on);
[[nodiscard]] Status stop_listening(AppState& state);
[[nodiscard]] Result<std::optional<std::uint16_t>> saved_port(AppState& state);
[[nodiscard]] Status save_port(AppState& state, std::uint16_t port);
[[nodiscard]] Status keep_listening_port(AppState& state);

// The status snapshot of the page's sync view.
[[nodiscard]] Result<Json> status(AppState& state);

}  // namespace korvalune::sync::app
