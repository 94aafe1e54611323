/*
 * Runs the pairing commands for both roles. As holder, start_pairing spawns a task that binds a
 * socket, delivers the offer through a shared Reply and serves joiners within a time window; the
 * command returns with the offer while the task goes on and reports its end through an event. As
 * joiner, join dials the holder and either takes over its vault at once or, if that is encrypted,
 * parks a PendingJoin for finish_join to complete with the passphrase or cancel_pending_join to
 * drop. Shared state is reached through db::lock, and no such lock is held across a co_await.
 */
#include "sync/pairing_app.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <spdlog/spdlog.h>

#include "db/lifecycle.hpp"
#include "db/lock.hpp"
#include "sync/channel/link.hpp"
#include "sync/channel/listener.hpp"
#include "sync/pairing/pairing_exchange.hpp"
#include "sync/pairing/pairing_holder.hpp"
#include "sync/pairing/pairing_joiner.hpp"
#include "sync/pairing/pairing_link.hpp"
#include "sync/pairing/pairing_peers.hpp"
#include "sync/pairing/pairing_record.hpp"
#include "sync/service.hpp"
#include "utf8.hpp"

namespace korvalune::sync::app {

namespace {

using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
// Awaited operations return their error code as a value instead of throwing, so a cancelled timer
// just ends its wait and a failed connect can be read from the tuple.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kPairingWindow = std::chrono::seconds(180);
constexpr auto kDialLimit = std::chrono::seconds(5);
constexpr std::string_view kNoDatabase = "No database is open";

std::uint64_t now_ns() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which would wrap to a huge number in the
  // unsigned result.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// Suspends only this coroutine; the executor's thread stays free for other work. The wait's error
// code is ignored, so a cancelled pause simply returns early.
asio::awaitable<void> pause(std::chrono::milliseconds span) {
  asio::steady_timer timer(co_await asio::this_coro::executor, span);
  co_await timer.async_wait(kTuple);
}

// The one value the pairing task hands back to the command that started it; the two may run on different threads.
class Reply {
 public:
  // Keeps the first value delivered.
  void deliver(Result<Json> value) {
    std::lock_guard guard(mutex_);
    // pairing_task delivers its error even after the offer has gone out; in that case the error is
    // dropped here and travels only in the event.
    if (!delivered_) value_ = std::move(value);
    delivered_ = true;
  }
  void end() {
    std::lock_guard guard(mutex_);
    ended_ = true;
  }
  // The value once there is one; "pairing could not start" once the task ended without one; nothing before.
  std::optional<Result<Json>> take() {
    std::lock_guard guard(mutex_);
    // Tested before ended_, so a task that delivered and ended between two polls still hands over
    // its value.
    if (value_) return std::exchange(value_, std::nullopt);
    if (ended_) return fail(std::string(kPairingCouldNotStart));
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::optional<Result<Json>> value_;
  // Kept apart from value_ because take empties that; a late second delivery must not fill it
  // again.
  bool delivered_ = false;
  bool ended_ = false;
};

struct Prepared {
  pairing::HolderMaterials materials;
};

// Collects what the holder offers under the vault lock and releases it on return, so the minutes
// spent waiting for a joiner do not block other users of the vault.
Result<Prepared> prepare_holder(AppState& state, std::string_view device_name) {
  auto slot = db::lock(state.vault, "vault");
  if (!slot) return fail(std::move(slot.error()));
  if (!(*slot)->has_value()) return fail(std::string(pairing::kOpenBeforePairing));
  // The stars unwrap the lock result, the guard and the optional in turn, which is valid only
  // after the two checks above.
  vault::Vault& vault = ***slot;
  auto pair = device_keypair(state, vault);
  if (!pair) return fail(std::move(pair.error()));
  auto materials = pairing::holder_materials(vault, pair->public_key, device_name, state.sync.port());
  if (!materials) return fail(std::move(materials.error()));
  return Prepared{std::move(*materials)};
}

// Binds the pairing socket, hands the offer over, then waits for a joiner within the window.
asio::awaitable<Result<std::string>> pair_as_holder(AppState& state, pairing::HolderMaterials materials,
                                                    std::shared_ptr<Reply> reply) {
  const auto executor = co_await asio::this_coro::executor;
  const auto any = asio::ip::address(asio::ip::address_v4::any());
  auto bound = listener::Listener::bind(executor, any, std::nullopt);
  if (!bound) co_return fail(bound.error().text());
  listener::Listener socket = std::move(*bound);
  // The offer has to name the port really bound, so it is read back from the socket.
  auto local = socket.local_endpoint();
  if (!local) co_return fail(local.error().text());
  auto holder = pairing::Holder::create(std::move(materials.header), std::move(materials.identity), now_ns());
  if (!holder) co_return fail(std::move(holder.error()));
  const auto offer = invite::offer_for(holder->code(), local->port(), listener::local_address());
  // Delivered only once the socket is bound and the holder exists, so a joiner who acts on the
  // offer at once has a port to reach. From here on, later errors no longer reach the waiting
  // command.
  reply->deliver(Json::parse(offer.to_json()));

  pairing::HolderSession session(std::move(*holder),
                                 [&state](const state::DeviceIdentity& joiner, const asio::ip::address& remote) -> Status {
                                   auto slot = db::lock(state.vault, "vault");
                                   if (!slot) return fail(std::move(slot.error()));
                                   if (!(*slot)->has_value()) return fail(std::string(kNoDatabase));
                                   return pairing::record_paired_device(***slot, joiner, remote);
                                 });
  auto accept = [&socket]() -> asio::awaitable<Result<std::pair<link::Framed, tcp::endpoint>>> {
    auto accepted = co_await socket.accept_stream();
    if (!accepted) co_return fail(accepted.error().text());
    co_return std::pair{link::Framed(std::move(accepted->first)), accepted->second};
  };
  asio::steady_timer window(executor, kPairingWindow);
  const pairing::Clock clock = now_ns;
  auto serving = pairing::serve_offer(session, accept, clock);
  auto expiring = window.async_wait(kTuple);
  // The first operation to finish cancels the other. Index 1 means the 180 seconds ran out; index
  // 0 carries the result of serving, which may itself be an error, since a failure returned as a
  // value also counts as finishing.
  auto ended = co_await (std::move(serving) || std::move(expiring));
  socket.cancel();
  if (ended.index() == 1) co_return fail(std::string(pairing::kOfferExpired));
  co_return std::move(std::get<0>(ended));
}

// Reports over two channels: the reply answers the command that is still waiting, the event tells
// how the pairing ended. If the window closes after the offer was delivered, the command has its
// answer already and only the event carries the expiry error.
asio::awaitable<void> pairing_task(AppState& state, std::string device_name, std::shared_ptr<Reply> reply,
                                   PairedEvent paired) {
  Result<std::string> outcome = fail(std::string(kPairingCouldNotStart));
  if (auto prepared = prepare_holder(state, device_name); !prepared) {
    outcome = fail(std::move(prepared.error()));
  } else {
    auto holding = pair_as_holder(state, std::move(prepared->materials), reply);
    outcome = co_await std::move(holding);
  }
  if (!outcome) reply->deliver(fail(outcome.error()));
  // Follows the delivery above; the other way round, a poll in between would return the general
  // "could not start" text in place of the actual error.
  reply->end();
  Json event = Json::object();
  if (outcome) {
    event["paired"] = *outcome;
  } else {
    event["error"] = outcome.error();
  }
  paired(event);
}

Json outcome_json(std::string_view peer, const std::optional<std::filesystem::path>& joined,
                        const std::optional<std::filesystem::path>& previous) {
  Json out = Json::object();
  out["peer"] = std::string(peer);
  // An absent path is written as null rather than left out, so both keys are always present. Paths
  // need not be valid UTF-8, but JSON strings must be, hence the lossy conversion.
  out["joinedDatabase"] = joined ? Json(utf8::lossy(joined->string())) : Json(nullptr);
  out["previousDatabase"] = previous ? Json(utf8::lossy(previous->string())) : Json(nullptr);
  return out;
}

// Stores this device's secret for the vault in the device key file.
Status store_secret(AppState& state, const vault::Vault& vault, const identity::KeyPair& pair) {
  identity::DeviceKeyFile file(device_key_path(state), vault);
  return file.store(pair.secret.span());
}

// What join needs once the vault lock is gone. `current` is the path of the open database;
// `previous` is the same path, but set only when that vault has content.
struct Announced {
  identity::KeyPair key_pair;
  state::DeviceIdentity identity;
  std::optional<std::filesystem::path> previous;
  std::filesystem::path current;
};

Result<Announced> announce_joiner(AppState& state, std::string_view device_name) {
  auto slot = db::lock(state.vault, "vault");
  if (!slot) return fail(std::move(slot.error()));
  if (!(*slot)->has_value()) return fail(std::string(kNoDatabase));
  vault::Vault& vault = ***slot;
  // Asked before the key pair and identity steps, so nothing they may write can affect the answer.
  auto empty = vault.is_empty();
  if (!empty) return fail(std::move(empty.error()));
  auto pair = device_keypair(state, vault);
  if (!pair) return fail(std::move(pair.error()));
  auto identity = pairing::announced_identity(vault, pair->public_key, device_name, state.sync.port());
  if (!identity) return fail(std::move(identity.error()));
  // Taken while the vault lock is still held. Code that needs both locks at once must take them in
  // this order, or two threads could block each other.
  auto path = db::lock(state.db_path, "DB path");
  if (!path) return fail(std::move(path.error()));
  std::optional<std::filesystem::path> previous;
  // This choice steers the rest of the join: if set, the joined vault is built at a new path
  // derived from it and this one is kept; if empty, the open vault itself gives way.
  if (!*empty) previous = **path;
  return Announced{std::move(*pair), std::move(*identity), std::move(previous), **path};
}

asio::awaitable<Result<tcp::socket>> connect_within(const tcp::endpoint& address) {
  const auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  asio::steady_timer timer(executor, kDialLimit);
  // Races the connect against a 5-second timer. A refused connection finishes first and reports
  // its own message; only silence lets the timer win and yields index 1.
  auto outcome = co_await (socket.async_connect(address, kTuple) || timer.async_wait(kTuple));
  if (outcome.index() == 1) co_return fail(fmt::format("Nothing answered at {}", link::address_text(address)));
  if (auto [ec] = std::get<0>(outcome); ec) co_return fail(ec.message());
  co_return std::move(socket);
}

// Builds the joined vault at `path` and makes it the open one.
Status build_and_adopt(AppState& state, const std::filesystem::path& path, const PendingJoin& join,
                       const SecretString* passphrase) {
  const pairing::HolderContact contact{join.holder, join.address.address()};
  // The callback has nothing to do here, as the device secret is stored below once the vault is
  // complete.
  auto built = pairing::build_joined_vault(path, join.header, passphrase, join.key_pair.public_key, contact,
                                           [](const vault::ItemId&) -> Status { return {}; });
  if (!built) return fail(std::move(built.error()));
  // Stored before the vault becomes the open one, so a failed write stops the switch.
  if (auto stored = store_secret(state, *built, join.key_pair); !stored) return stored;
  // adopt_as_current takes ownership of a passphrase while the caller keeps its own, so it gets a
  // copy. A null pointer, used for an unencrypted vault, leaves this empty.
  std::optional<SecretString> kept;
  if (passphrase != nullptr) kept.emplace(passphrase->view());
  return db::adopt_as_current(state, std::move(*built), path, std::move(kept));
}

// Returns a join that finish_join took out, so the user can try again without a new pairing. A
// lock failure is not reported, since the caller is already returning an error of its own.
void put_back(AppState& state, std::shared_ptr<PendingJoin> join) {
  if (auto slot = db::lock(state.sync.pending_join, "pending-join")) **slot = std::move(join);
}

}  // namespace

asio::awaitable<Result<Json>> start_pairing(AppState& state, std::string device_name, PairedEvent paired) {
  // Shared ownership keeps the reply alive for whichever of command and task ends last. The
  // detached task holds `state` by reference, so the AppState must outlive it.
  auto reply = std::make_shared<Reply>();
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, pairing_task(state, std::move(device_name), reply, std::move(paired)), asio::detached);
  // Polls every 5 ms. The outer optional says whether there is an answer at all, so the loop stops
  // on an error as well as on an offer.
  std::optional<Result<Json>> answer;
  while (!(answer = reply->take())) co_await pause(std::chrono::milliseconds(5));
  co_return std::move(*answer);
}

asio::awaitable<Result<Json>> join(AppState& state, std::string address, std::string code,
                                         std::string device_name) {
  // Parsed first, so a mistyped address is refused before the vault is touched.
  auto endpoint = pairing::socket_address(address);
  if (!endpoint) co_return fail(std::move(endpoint.error()));
  // Done before dialling, so the vault lock is not held during the network wait.
  auto announced = announce_joiner(state, device_name);
  if (!announced) co_return fail(std::move(announced.error()));
  auto socket = co_await connect_within(*endpoint);
  if (!socket) co_return fail(std::move(socket.error()));
  link::Framed framed(std::move(*socket));
  auto exchange = pairing::join_exchange(framed, code, std::move(announced->identity));
  auto joined = co_await std::move(exchange);
  if (!joined) co_return fail(std::move(joined.error()));

  auto pending = std::make_shared<PendingJoin>();
  pending->holder = std::move(joined->holder);
  // Has to be read before the next statement, which moves the header out of `joined->header`.
  pending->key_check = joined->header.key_check();
  pending->header = std::move(joined->header).into_header();
  pending->previous = announced->previous;
  pending->target = announced->current;
  pending->address = *endpoint;
  pending->key_pair = std::move(announced->key_pair);
  // Copied now, because `pending` may be moved into the slot below while the message still needs
  // the name.
  const std::string holder_name = pending->holder.name;

  // An encrypted vault cannot be built without its passphrase, so this call ends with an error
  // although the exchange succeeded. The parked join replaces any earlier one still waiting.
  if (pending->header.encrypted) {
    auto slot = db::lock(state.sync.pending_join, "pending-join");
    if (!slot) co_return fail(std::move(slot.error()));
    **slot = std::move(pending);
    co_return fail(pairing::encrypted_refusal(holder_name));
  }
  std::optional<std::filesystem::path> built_at;
  // With no content to preserve, the holder's header is adopted into the open vault itself, under
  // its lock until the end of the block. Otherwise a separate vault is built and then made the
  // open one.
  if (!pending->previous) {
    auto slot = db::lock(state.vault, "vault");
    if (!slot) co_return fail(std::move(slot.error()));
    if (!(*slot)->has_value()) co_return fail(std::string(kNoDatabase));
    vault::Vault& vault = ***slot;
    const pairing::HolderContact contact{pending->holder, endpoint->address()};
    const identity::KeyPair& pair = pending->key_pair;
    // The device secret is stored from inside adopt_into, and the callback's Status tells it when
    // that write failed.
    auto adopted = pairing::adopt_into(vault, pending->header, pair.public_key, contact,
                                       [&](const vault::ItemId&) { return store_secret(state, vault, pair); });
    if (!adopted) co_return fail(std::move(adopted.error()));
  } else {
    built_at = pairing::joined_vault_path(*pending->previous);
    // Passes no passphrase, as only unencrypted headers get this far.
    if (auto built = build_and_adopt(state, *built_at, *pending, nullptr); !built) co_return fail(std::move(built.error()));
  }
  if (auto kept = keep_listening_port(state); !kept) co_return fail(std::move(kept.error()));
  co_return outcome_json(holder_name, built_at, pending->previous);
}

Result<Json> finish_join(AppState& state, const SecretString& passphrase, bool anyway) {
  std::shared_ptr<PendingJoin> join;
  {
    auto slot = db::lock(state.sync.pending_join, "pending-join");
    if (!slot) return fail(std::move(slot.error()));
    // Takes the join out in one step under the lock, so a second call arriving meanwhile finds
    // none and cannot build the same vault twice. A mismatch or a failed build puts it back.
    join = std::exchange(**slot, nullptr);
  }
  if (!join) return fail(std::string(kNoPendingJoin));
  // Three cases go on to the build: the caller insists, the holder sent no key check, or the
  // comparison itself failed, which is only logged. A definite mismatch stops here.
  if (!anyway && join->key_check) {
    auto matches = vault::passphrase_matches(join->header, passphrase, *join->key_check);
    if (!matches) {
      spdlog::warn("sync: could not check the passphrase against the peer's: {}", matches.error());
    } else if (!*matches) {
      const std::string name = join->holder.name;
      put_back(state, std::move(join));
      return fail(pairing::mismatch_refusal(name));
    }
  }
  std::filesystem::path path = join->target;
  if (join->previous) {
    path = pairing::joined_vault_path(*join->previous);
  } else {
    // The joined vault takes the place of the empty vault it started from; that vault is closed only while it is
    // still the open one.
    bool still_open = false;
    {
      // The inner block drops the path lock before the vault lock is taken, so the two are never
      // held together here, and the order used in announce_joiner is not reversed.
      auto current = db::lock(state.db_path, "DB path");
      if (!current) return fail(std::move(current.error()));
      still_open = **current == join->target;
    }
    if (still_open) {
      auto slot = db::lock(state.vault, "vault");
      if (!slot) return fail(std::move(slot.error()));
      (*slot)->reset();
    }
  }
  if (auto built = build_and_adopt(state, path, *join, &passphrase); !built) {
    put_back(state, std::move(join));
    return fail(std::move(built.error()));
  }
  // By now the joined vault is open and the pending join is used up, so an error is returned
  // without putting it back.
  if (auto kept = keep_listening_port(state); !kept) return fail(std::move(kept.error()));
  // Set only when a separate vault was built. A join that replaced the empty vault in place
  // reports null for both paths, as join does.
  const std::optional<std::filesystem::path> built_at = join->previous ? std::optional(path) : std::nullopt;
  return outcome_json(join->holder.name, built_at, join->previous);
}

Result<bool> cancel_pending_join(AppState& state) {
  auto slot = db::lock(state.sync.pending_join, "pending-join");
  if (!slot) return fail(std::move(slot.error()));
  // The old pointer tells whether there was a join to drop: true the first time, false when called
  // again with nothing pending.
  return std::exchange(**slot, nullptr) != nullptr;
}

}  // namespace korvalune::sync::app
