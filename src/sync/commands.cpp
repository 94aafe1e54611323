/*
 * Parses the text arguments of the sync commands into ids and endpoints first, then does the work
 * through on_open_vault, which takes the "vault" lock and checks that a vault is there. Malformed
 * input therefore fails before the lock is asked for. Reading a link needs no vault and only
 * splits the invite into its address and code.
 */
#include "sync/commands.hpp"

#include <fmt/format.h>

#include "db/lock.hpp"
#include "sync/pairing/pairing_link.hpp"
#include "sync/pairing/pairing_peers.hpp"
#include "sync/records/state.hpp"
#include "sync/service.hpp"
#include "utf8.hpp"

namespace korvalune::sync::commands {

namespace {

constexpr std::string_view kNoDatabase = "No database is open";

// Runs `work` on the open vault under "vault"; `absent` when none is in the slot.
template <class Work>
Status on_open_vault(AppState& state, std::string_view absent, Work work) {
  // The guard lives until this function returns, so `work` runs entirely under the lock and its
  // vault reference must not be kept beyond the call.
  auto slot = db::lock(state.vault, "vault");
  if (!slot) return fail(std::move(slot.error()));
  if (!(*slot)->has_value()) return fail(std::string(absent));
  return work(***slot);
}

}  // namespace

Result<Json> read_link(const std::string& link) {
  auto invite = invite::Invite::parse(link);
  if (!invite) return fail(std::move(invite.error()));
  Json out = Json::object();
  out["address"] = fmt::format("{}:{}", invite->address, invite->port);
  out["code"] = invite->code;
  return out;
}

Status set_peer_address(AppState& state, const std::string& peer, const std::string& address) {
  auto id = vault::model::from_hex(peer);
  if (!id) return fail(std::move(id.error()));
  auto endpoint = pairing::socket_address(utf8::trim_white_space(address));
  if (!endpoint) return fail(std::move(endpoint.error()));
  return on_open_vault(state, "No database is open, or a sync is running",
                       [&](vault::Vault& vault) { return pairing::set_peer_address(vault, *id, *endpoint); });
}

Status unpair(AppState& state, const std::string& peer) {
  auto id = vault::model::from_hex(peer);
  if (!id) return fail(std::move(id.error()));
  return on_open_vault(state, kNoDatabase, [&](vault::Vault& vault) { return pairing::unpair_and_purge(vault, *id); });
}

Status forget_all(AppState& state) {
  // Listening is stopped before the vault lock is taken; if that fails, the error is returned and
  // no device is forgotten.
  if (auto stopped = app::stop_listening(state); !stopped) return stopped;
  return on_open_vault(state, kNoDatabase, [](vault::Vault& vault) { return state::unpair_all(vault); });
}

}  // namespace korvalune::sync::commands
