/*
 * Keeps the open vault in step with paired devices, by dialling them in an outgoing run and by
 * answering those that connect to the listener. Both directions meet in open_exchange and
 * exchange_within_limit and end in a PeerResult and a finished event. An exchange first enters
 * state.sync.gate, then borrows the vault from its slot through a VaultLease, whose end puts it
 * back. Handshakes run outside the gate with a copied key, so the vault id is compared again once
 * the lease is held. The listening port in AppState doubles as the listener's off switch.
 */
#include "sync/service.hpp"

#include <fmt/format.h>

#include <deque>
#include <spdlog/spdlog.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "db/lock.hpp"
#include "sync/channel/listener.hpp"
#include "sync/pairing/pairing_link.hpp"
#include "sync/reconcile/exchange.hpp"
#include "sync/reconcile/message.hpp"
#include "sync/reconcile/transfer.hpp"
#include "sync/records/state.hpp"

namespace korvalune::sync::app {

namespace st = korvalune::sync::state;

// The listener task as its starter and the next start see it: how it reported its start, and whether it ended.
class ListenerTask {
 public:
  // The first report wins and later ones are ignored, so a waiter that has seen an outcome never
  // sees it change.
  void report(Result<std::uint16_t> outcome) {
    std::lock_guard lock(mutex_);
    if (!report_) report_ = std::move(outcome);
  }
  // Set after report on the paths of start_listening that report. A reader that finds the task
  // ended can therefore look for a report once more and rely on the answer.
  void end() { ended_.store(true); }
  [[nodiscard]] bool ended() const { return ended_.load(); }
  // Returns a copy made under the mutex; nothing means that the start has not been decided yet.
  [[nodiscard]] std::optional<Result<std::uint16_t>> reported() {
    std::lock_guard lock(mutex_);
    return report_;
  }

 private:
  std::mutex mutex_;
  std::optional<Result<std::uint16_t>> report_;
  std::atomic<bool> ended_{false};
};

namespace {

using events::Direction;
using reconcile::Begin;
using reconcile::Message;
using reconcile::Ready;
using events::SyncEvent;
using namespace asio::experimental::awaitable_operators;
// Makes an operation return its error code in a tuple instead of throwing, so a cancelled timer
// wait is an ordinary result.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::string_view kNoDatabase = "No database is open";
constexpr std::string_view kNoIdentityPairFirst = "This device has no sync identity yet \u2014 pair it first";
constexpr std::string_view kOpenBeforeListening = "Open a database before turning listening on";
constexpr std::string_view kSyncRunningTryLater = "A sync is running \u2014 try again when it ends";
constexpr std::string_view kListenerFailed = "the sync listener failed to start";
constexpr std::string_view kVaultChanged = "another vault was opened while the devices connected";
constexpr int kMaxPasses = 3;

// The result of the wait is dropped, so a cancelled sleep just ends early. Callers loop and test
// their condition again.
asio::awaitable<void> sleep_for(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(kTuple);
}

// What the listening side needs to admit a paired device. Kept from the last time the vault was in its slot, so a
// device that connects while a run has the vault on loan completes its handshake at once.
struct Credentials {
  SecretBuffer secret;
  st::DeviceId vault_id{};
  std::vector<session::Key32> paired;
};

// The callback outlives this call, so direction and name are captured by value; state is held by
// reference and must outlive the exchange.
reconcile::ProgressReporter progress_for(AppState& state, Direction direction, const std::string& peer) {
  return [&state, direction, peer](const reconcile::Progress& p) {
    state.sync.publish(SyncEvent::progressed(
        direction, peer, events::Progress{std::string(p.phase), p.received, p.to_receive, p.sent, p.to_send}));
  };
}

// "30 minutes", "1 minute", "2 seconds": whole minutes when the limit is some, else whole seconds.
std::string limit_text(std::chrono::steady_clock::duration limit) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit);
  // Minutes are used only when nothing is lost by it: 60 seconds gives "1 minute", but 90 seconds
  // truncates to 1 minute, which is not equal to the limit, and so gives "90 seconds".
  if (minutes.count() > 0 && minutes == limit) {
    return fmt::format("{} minute{}", minutes.count(), minutes.count() == 1 ? "" : "s");
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit);
  return fmt::format("{} second{}", seconds.count(), seconds.count() == 1 ? "" : "s");
}

// The exchange, within its overall limit: a peer that keeps sending slowly cannot hold the vault for ever.
asio::awaitable<reconcile::ReconcileResult<reconcile::ExchangeOutcome>> exchange_within_limit(
    vault::Vault& vault, link::PeerLink& link, st::DeviceId peer, std::optional<std::uint16_t> port, bool speaks_first,
    reconcile::ProgressReporter progress, std::chrono::steady_clock::duration limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto work = reconcile::exchange(vault, link, peer, port, speaks_first, std::move(progress));
  // Whichever finishes first cancels the other, and the variant's index tells which it was: 0 for
  // the exchange, 1 for the timer. The link and the vault are passed by reference, so the caller
  // must keep both alive until this returns.
  auto outcome = co_await (std::move(work) || timer.async_wait(kTuple));
  if (outcome.index() == 1) {
    co_return std::unexpected(
        reconcile::ReconcileError::local(fmt::format("the exchange did not finish within {}", limit_text(limit))));
  }
  co_return std::move(std::get<0>(outcome));
}

// Begin then Ready, from the side that speaks first or answers.
asio::awaitable<reconcile::ReconcileResult<void>> open_exchange(link::PeerLink& link, bool dialling) {
  // The dialling side says Begin and waits for Ready; the answering side waits for Begin and then
  // says Ready. serve_one calls this only once it holds the gate and the vault, so Ready tells the
  // dialling device that the exchange can start at once.
  if (dialling) {
    const Message begin = Begin{1};
    if (auto said = co_await reconcile::say(link, begin); !said) co_return std::unexpected(said.error());
  }
  auto heard = co_await reconcile::hear(link);
  if (!heard) co_return std::unexpected(heard.error());
  const bool expected = dialling ? std::holds_alternative<Ready>(*heard) : std::holds_alternative<Begin>(*heard);
  // Any other message ends the attempt with a protocol error that names what was expected and
  // shows what came. The answering side then returns without having sent Ready.
  if (!expected) {
    co_return std::unexpected(reconcile::ReconcileError::protocol(
        fmt::format("expected {}, got {}", dialling ? "Ready" : "Begin", debug_text(*heard))));
  }
  if (!dialling) {
    const Message ready = Ready{1};
    if (auto said = co_await reconcile::say(link, ready); !said) co_return std::unexpected(said.error());
  }
  co_return reconcile::ReconcileResult<void>{};
}

// ----- outgoing -----

// Marks the device the outgoing run talks to, until the exchange with it has ended.
class TalkingTo {
 public:
  // Set before dialling, so that a connection coming in from the same peer already finds the mark
  // in yield_to_own_run.
  TalkingTo(AppState& state, const st::DeviceId& peer) : state_(state) {
    if (auto slot = state_.sync.outgoing_peer.acquire()) **slot = peer;
  }
  TalkingTo(const TalkingTo&) = delete;
  TalkingTo& operator=(const TalkingTo&) = delete;
  // Runs on each way out of reconcile_with, failures included. Were the mark left behind, an
  // incoming connection from that peer would wait in yield_to_own_run without end.
  ~TalkingTo() {
    if (auto slot = state_.sync.outgoing_peer.acquire()) (*slot)->reset();
  }

 private:
  AppState& state_;
};

// Two devices that dial each other at once: on the one with the smaller device id the outgoing exchange goes
// first and the incoming one waits for it; on the other the incoming one goes first (its outgoing run waits for
// the answer to Begin without holding the gate). So both exchanges complete, one after the other.
asio::awaitable<void> yield_to_own_run(AppState& state, const st::DeviceId& self, const st::DeviceId& peer) {
  // Both devices compare the same two ids, so exactly one of them waits. With ids A < B, A holds
  // back B's connection until its own run with B is over, while B answers A straight away.
  if (!(self < peer)) co_return;
  for (;;) {
    bool talking = false;
    // The slot is locked for this one look and released before the sleep, so the outgoing run can
    // clear its mark meanwhile.
    if (auto slot = state.sync.outgoing_peer.acquire()) talking = **slot == peer;
    if (!talking) co_return;
    co_await sleep_for(std::chrono::milliseconds(20));
  }
}

// Works in three stages: read the key under the gate, dial and wait for Ready without it, then
// enter the gate again for the exchange. Problems come back as a failed PeerResult rather than an
// error, so one unreachable peer does not end the run for the others.
asio::awaitable<PeerResult> reconcile_with(AppState& state, const Dialable& peer) {
  state.sync.publish(SyncEvent::started(Direction::Outgoing, peer.name));
  auto failure = [&peer](std::string text) { return PeerResult::failure(peer.id, peer.name, std::move(text)); };
  // Declared outside the block because secret_bytes below points into this buffer, which has to
  // live through the dial.
  SecretBuffer secret;
  st::DeviceId vault_id{};
  {
    // Under the gate: an incoming exchange may have the vault on loan.
    Gate::Permit reading = co_await state.sync.gate.enter();
    auto slot = db::lock(state.vault, "vault");
    if (!slot) co_return failure(std::move(slot.error()));
    if (!(*slot)->has_value()) co_return failure(std::string(kNoDatabase));
    identity::DeviceKeyFile file(device_key_path(state), ***slot);
    auto loaded = file.load();
    if (!loaded) co_return failure(std::move(loaded.error()));
    // A missing key is reported, not created: no peer could have been paired with a key made at
    // this moment.
    if (!*loaded) co_return failure(std::string(kNoIdentityPairFirst));
    secret = std::move(**loaded);
    vault_id = (***slot).vault_id();
  }
  const std::span<const std::uint8_t> secret_bytes(secret.data(), secret.size());
  const session::Key32 peer_key = peer.static_key;
  const asio::ip::tcp::endpoint address = peer.address;
  // Locals are destroyed in reverse order, so this mark goes last, after the lease has returned
  // the vault, the permit has been released and the link is gone. An incoming exchange that waited
  // for it then finds the gate free of this one.
  const TalkingTo talking(state, peer.id);
  auto link = co_await listener::dial(address, secret_bytes, peer_key, vault_id, state.sync.limits.link);
  if (!link) co_return failure(link.error().text());
  // The answer is awaited without the gate: the other device may be waiting for this one's listener meanwhile.
  if (auto opened = co_await open_exchange(*link, true); !opened) co_return failure(opened.error().text());
  // The lease is declared after the permit and so ends before it: the vault is back in its slot
  // before the next holder of the gate looks for it.
  Gate::Permit permit = co_await state.sync.gate.enter();
  auto lease = VaultLease::take(state);
  if (!lease) co_return failure(std::move(lease.error()));
  // The gate was open during the dial, so the user may have opened another vault. Its notes must
  // not go over a link that was set up for the first one.
  if (lease->vault().vault_id() != vault_id) co_return failure(std::string(kVaultChanged));
  // Sent in the exchange so that the other device can learn where to dial back; empty while this
  // device is not listening.
  const std::optional<std::uint16_t> port = state.sync.port();
  reconcile::ProgressReporter progress = progress_for(state, Direction::Outgoing, peer.name);
  auto outcome = co_await exchange_within_limit(lease->vault(), *link, peer.id, port, true, std::move(progress),
                                                state.sync.limits.exchange);
  if (!outcome) co_return failure(outcome.error().text());
  // Stored only after a completed exchange, so an address that failed does not replace a stored
  // one.
  if (auto kept = st::remember_peer_address(lease->vault(), peer.id, address); !kept) {
    co_return failure(std::move(kept.error()));
  }
  co_return PeerResult::from_outcome(peer.id, peer.name, *outcome);
}

// Keeps one entry per peer over the passes, in the order the peers were first met, by adding a
// repeated result to the earlier one.
void fold_into(std::vector<PeerResult>& results, PeerResult result) {
  for (PeerResult& earlier : results) {
    if (earlier.peer == result.peer) {
      earlier.absorb(result);
      return;
    }
  }
  results.push_back(std::move(result));
}

// The passes of one outgoing run; the error that ended them, if any.
asio::awaitable<std::optional<std::string>> run_passes(AppState& state, std::vector<PeerResult>& results) {
  // Another pass can carry to an earlier peer what a later peer delivered. If pass one moves
  // something and pass two moves nothing, the loop stops after two; a run that keeps moving things
  // stops after three.
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    std::vector<Dialable> peers;
    {
      // Permit and lease end with this block. reconcile_with enters the same gate and takes its
      // own lease, so holding them any longer would block it.
      Gate::Permit permit = co_await state.sync.gate.enter();
      auto lease = VaultLease::take(state);
      if (!lease) co_return std::move(lease.error());
      // Listed afresh in each pass, because exchanges store addresses and peers can change while
      // the gate is open.
      auto listed = dialable_peers(lease->vault());
      if (!listed) co_return std::move(listed.error());
      peers = std::move(*listed);
    }
    if (peers.empty()) co_return std::nullopt;
    bool moved = false;
    for (const Dialable& peer : peers) {
      PeerResult result = co_await reconcile_with(state, peer);
      moved = moved || result.moved() > 0;
      // Moved into results last, since moved() is read from it on the line before.
      fold_into(results, std::move(result));
    }
    // A failed listing leaves through co_return above with its error, while results keeps what the
    // earlier passes gathered.
    if (!moved) break;
  }
  co_return std::nullopt;
}

// ----- incoming -----

// At most this many connections are in their handshake at once; one more ends the oldest of them.
constexpr std::size_t kMaxHandshakes = 8;

// What the connections of one listener share. Only the listener's strand touches it.
struct Served {
  // Filled by read_credentials whenever the vault is in its slot. Key, vault id and admitted peers
  // are replaced together, so they come from one vault.
  std::optional<Credentials> kept;
  // The connections that have not finished their handshake, oldest first, each with the signal that ends it.
  std::deque<std::pair<std::uint64_t, std::shared_ptr<asio::cancellation_signal>>> handshaking;
  // Numbers connections by a counter and not by their place in the queue, as places shift when an
  // older entry leaves.
  std::uint64_t next = 0;

  // Does nothing when the entry is already gone, which is the case for a connection that was ended
  // to make room.
  void handshake_done(std::uint64_t id) {
    std::erase_if(handshaking, [id](const auto& entry) { return entry.first == id; });
  }
};

// Gives each connection its own copy of what a handshake needs. An open vault is read afresh and
// also renews kept, so a newly paired device is admitted on its next attempt.
Result<Credentials> read_credentials(AppState& state, std::optional<Credentials>& kept) {
  auto slot = db::lock(state.vault, "vault");
  if (!slot) return fail(std::move(slot.error()));
  if (!(*slot)->has_value()) {
    // Lent to a run: the device waits for the gate with what this vault admitted before.
    bool lent = false;
    if (auto reconciling = state.sync.reconciling.acquire()) lent = (*reconciling)->has_value();
    // kept may stem from a vault opened earlier than the one on loan. The handshake then uses the
    // old id, and serve_one refuses the connection when the lease shows a different one.
    if (lent && kept) return Credentials{kept->secret, kept->vault_id, kept->paired};
    return fail(std::string(kNoDatabase));
  }
  vault::Vault& vault = ***slot;
  identity::DeviceKeyFile file(device_key_path(state), vault);
  auto loaded = file.load();
  if (!loaded) return fail(std::move(loaded.error()));
  if (!*loaded) return fail(std::string(kNoSyncIdentity));
  auto keys = paired_keys(vault);
  if (!keys) return fail(std::move(keys.error()));
  // Copies first, since the next line moves the same values out.
  kept = Credentials{**loaded, vault.vault_id(), *keys};
  return Credentials{std::move(**loaded), vault.vault_id(), std::move(*keys)};
}

// Takes one connection from handshake to finished event. The handshake and the wait for this
// device's own run happen without the gate; from the lease on, the order of steps is exchange,
// return of the vault, event, release.
asio::awaitable<Status> serve_one(AppState& state, asio::ip::tcp::socket socket, asio::ip::tcp::endpoint remote,
                                  std::shared_ptr<Served> served, std::uint64_t id) {
  auto credentials = read_credentials(state, served->kept);
  if (!credentials) {
    // The entry has to leave the queue on this path too, or a dead connection would keep taking up
    // one of the eight places.
    served->handshake_done(id);
    co_return fail(std::move(credentials.error()));
  }
  const std::span<const std::uint8_t> secret(credentials->secret.data(), credentials->secret.size());
  const st::DeviceId vault_id = credentials->vault_id;
  // Moves only the peer keys out of credentials. The secret stays there, since the span above
  // points into it and is used again after the handshake.
  std::vector<session::Key32> paired = std::move(credentials->paired);
  auto link =
      co_await link::PeerLink::accept(std::move(socket), secret, vault_id, std::move(paired), state.sync.limits.link);
  // Once the entry is out of the queue, start_listening can no longer emit its signal. The reset
  // that follows clears one that came just before.
  served->handshake_done(id);
  // A paired device from here on: it is no longer ended to make room for another connection.
  co_await asio::this_coro::reset_cancellation_state();
  if (!link) co_return fail(link.error().text());
  const st::DeviceId peer_id = link->peer_id();

  // The id is derived from the key used in the handshake, so it is the id the other device
  // compares with. If no public key can be derived, the wait is skipped.
  const auto own_key = session::public_key_of(secret);
  if (own_key) {
    const st::DeviceId self = st::device_id_of(*own_key);
    co_await yield_to_own_run(state, self, peer_id);
  }
  Gate::Permit permit = co_await state.sync.gate.enter();
  auto lease = VaultLease::take(state);
  if (!lease) co_return fail(std::move(lease.error()));
  if (lease->vault().vault_id() != vault_id) co_return fail(std::string(kVaultChanged));
  auto record = st::peer(lease->vault(), peer_id);
  if (!record) co_return fail(std::move(record.error()));
  // The peer may have no record here, for instance if it was removed while this connection waited
  // for the gate; the events then carry an empty name.
  const std::string name = *record ? (*record)->name : std::string();
  state.sync.publish(SyncEvent::started(Direction::Incoming, name));
  const std::optional<std::uint16_t> port = state.sync.port();

  std::optional<std::string> error;
  reconcile::ExchangeOutcome counts;
  reconcile::ProgressReporter progress = progress_for(state, Direction::Incoming, name);
  // The three steps form a chain in which the first failure sets error and skips the rest. Nothing
  // returns from here on until the finished event is out, so the started event above gets its
  // counterpart.
  if (auto opened = co_await open_exchange(*link, false); !opened) {
    error = opened.error().text();
  } else if (auto outcome = co_await exchange_within_limit(lease->vault(), *link, peer_id, port, false,
                                                           std::move(progress), state.sync.limits.exchange);
             !outcome) {
    error = outcome.error().text();
  } else {
    counts = *outcome;
    if (counts.sync_port) {
      // The connection's own remote port is the temporary one of the dialling socket. A device
      // that connects from port 50123 and announces 4000 is therefore stored with its address and
      // port 4000.
      const asio::ip::tcp::endpoint announced(remote.address(), *counts.sync_port);
      if (auto kept_address = st::remember_peer_address(lease->vault(), peer_id, announced); !kept_address) {
        error = std::move(kept_address.error());
      }
    }
  }
  PeerResult result = error ? PeerResult::failure(peer_id, name, *error) : PeerResult::from_outcome(peer_id, name, counts);
  { auto returned = std::move(*lease); }
  // Worked out before fold_passes supplies a replacement for result, so changed tells what this
  // exchange moved. The vault went back just above, so a command that reacts to the finished event
  // can find it in its slot.
  const bool changed = result.moved() > 0;
  result = state.sync.fold_passes(peer_id, std::move(result));
  std::vector<PeerResult> results;
  results.push_back(std::move(result));
  state.sync.publish(SyncEvent::finished(Direction::Incoming, std::move(results), changed, std::nullopt));
  // Held until the event is published, so the next exchange cannot publish its started event ahead
  // of this finished one.
  permit.release();
  if (error) co_return fail(std::move(*error));
  co_return Status{};
}

// The connection was spawned with a handler that ignores its outcome, so this log line is where a
// failure shows, including those that come too early for an event.
asio::awaitable<void> serve_logged(AppState& state, asio::ip::tcp::socket socket, asio::ip::tcp::endpoint remote,
                                   std::shared_ptr<Served> served, std::uint64_t id) {
  auto outcome = co_await serve_one(state, std::move(socket), remote, std::move(served), id);
  if (!outcome) spdlog::warn("sync: inbound reconcile from {} ended: {}", link::address_text(remote), outcome.error());
}

using Accepted = std::pair<asio::ip::tcp::socket, asio::ip::tcp::endpoint>;

// The next connection, or nothing when `slice` passed first. A connection the system accepted just as the slice ended
// is kept all the same: dropped, the dialling device would meet a closed connection without a word.
asio::awaitable<std::optional<link::LinkResult<Accepted>>> accept_within(listener::Listener& bound,
                                                                         std::chrono::steady_clock::duration slice) {
  const auto executor = co_await asio::this_coro::executor;
  // The optional is needed because co_spawn passes a default-made result when a coroutine throws,
  // and a pair with a socket in it has no default.
  auto accepting = [&bound]() -> asio::awaitable<std::optional<link::LinkResult<Accepted>>> {
    co_return co_await bound.accept_stream();
  };
  asio::steady_timer timer(executor, slice);
  auto group =
      asio::experimental::make_parallel_group(asio::co_spawn(executor, accepting(), asio::experimental::deferred),
                                              timer.async_wait(asio::experimental::deferred));
  // wait_for_one cancels the slower operation but still waits for it to finish, so the accept no
  // longer refers to bound after this. order lists the operations as they finished: 0 for the
  // accept, 1 for the timer.
  auto [order, thrown, accepted, waited] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (thrown) std::rethrow_exception(thrown);
  // Tested before the order, because an accept can succeed although the timer finished first.
  if (accepted && *accepted) co_return std::move(accepted);
  // The timer came first and the accept has no connection; its error is only the cancellation and
  // is not passed on. An accept that failed by itself finished first and is returned below.
  if (order[0] == 1) co_return std::nullopt;
  co_return std::move(accepted);
}

// Binds, announces the port and then accepts until the port in AppState is no longer its own. Each
// way out of a failed start reports and then ends, in that order, because set_listening waits for
// one or the other.
asio::awaitable<void> start_listening(AppState& state, std::optional<std::uint16_t> saved,
                                      std::shared_ptr<ListenerTask> task) {
  const auto executor = co_await asio::this_coro::executor;
  auto bound = listener::Listener::bind(executor, asio::ip::address_v4::any(), saved);
  if (!bound) {
    task->report(fail(bound.error().text()));
    task->end();
    co_return;
  }
  auto local = bound->local_endpoint();
  if (!local) {
    task->report(fail(local.error().text()));
    task->end();
    co_return;
  }
  // Asked of the socket and not taken from saved, which may be empty.
  const std::uint16_t port = local->port();
  {
    auto slot = db::lock(state.sync.listening_port, "sync-listening");
    if (!slot) {
      task->report(fail(std::move(slot.error())));
      task->end();
      co_return;
    }
    **slot = port;
  }
  // Comes after the port is stored, so when set_listening sees the report, state.sync.port()
  // already gives the port.
  task->report(port);
  auto served = std::make_shared<Served>();
  (void)read_credentials(state, served->kept);  // a failure shows when a device connects
  for (;;) {
    // Turning listening off only clears the stored port, so this comparison is what stops the
    // loop. It comes round at least once per listen_check, which bounds how long a stopped
    // listener keeps its socket.
    if (state.sync.port() != port) break;
    auto accepted = co_await accept_within(*bound, state.sync.limits.listen_check);
    if (!accepted) continue;
    if (!*accepted) {
      spdlog::warn("sync: listener stopped: {}", accepted->error().text());
      break;
    }
    // Listening may have been turned off during the accept; a connection that arrived in that time
    // is dropped instead of served.
    if (state.sync.port() != port) break;
    // Each connection is served by itself, so one that never completes its handshake holds up no other; past the
    // bound the oldest of those still in their handshake is ended.
    if (served->handshaking.size() >= kMaxHandshakes) {
      // Taken out of the queue before the signal is emitted, because emitting can run the
      // cancelled coroutine at once, and that edits the same queue. With eight handshakes open, a
      // ninth connection ends the one at the front.
      auto oldest = std::move(served->handshaking.front());
      served->handshaking.pop_front();
      oldest.second->emit(asio::cancellation_type::terminal);
    }
    const std::uint64_t id = served->next++;
    auto cancel = std::make_shared<asio::cancellation_signal>();
    served->handshaking.emplace_back(id, cancel);
    // The completion handler does nothing but hold the signal, whose slot the coroutine is bound
    // to, so the signal lives as long as the connection. An exception from the connection is
    // swallowed there and does not reach the listener.
    asio::co_spawn(executor, serve_logged(state, std::move((*accepted)->first), (*accepted)->second, served, id),
                   asio::bind_cancellation_slot(cancel->slot(), [cancel](std::exception_ptr) {}));
  }
  task->end();
}

std::string socket_text(const asio::ip::address& ip, std::uint16_t port) {
  return link::address_text(asio::ip::tcp::endpoint(ip, port));
}

}  // namespace

// ----- the lease -----

// The slot is emptied and the loan marked under one hold of "vault", so that no command ever finds the slot empty
// without the loan to explain it, and none installs a vault there that the loan's end would replace.
Result<VaultLease> VaultLease::take(AppState& state) {
  // The vault lock is taken before the reconciling lock, here and in the lease's destructor,
  // read_credentials and saved_port. Taking them the other way round elsewhere could deadlock.
  auto slot = db::lock(state.vault, "vault");
  if (!slot) return fail(std::move(slot.error()));
  // An empty slot has two meanings, and the loan mark tells them apart: a run has the vault, or
  // none is open.
  if (!(*slot)->has_value()) {
    bool running = false;
    if (auto reconciling = state.sync.reconciling.acquire()) running = (*reconciling)->has_value();
    return fail(std::string(running ? kSyncAlreadyRunning : db::kNoVaultMessage));
  }
  // Locked before the vault is moved, so a failure here leaves the slot as it was.
  auto reconciling = db::lock(state.sync.reconciling, "sync-reconciling");
  if (!reconciling) return fail(std::move(reconciling.error()));
  vault::Vault vault = std::move(***slot);
  (*slot)->reset();
  **reconciling = VaultOnLoan{vault.encrypted()};
  return VaultLease(state, std::move(vault));
}

// Empties the source, so its destructor finds no state and returns early. Otherwise moving a lease
// would end the loan while the new lease still holds the vault.
VaultLease::VaultLease(VaultLease&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), vault_(std::exchange(other.vault_, std::nullopt)) {}

// The vault goes back and the loan ends under one hold of "vault" too. Nothing can have been installed in the slot
// meanwhile (installing refuses while the loan is marked); were the slot taken all the same, its vault would stay
// and the lent one be closed.
VaultLease::~VaultLease() {
  // A destructor has no way to return an error, so acquire is used below and a lock that cannot be
  // had is passed over.
  if (state_ == nullptr || !vault_) return;
  auto slot = state_->vault.acquire();
  if (slot && !(*slot)->has_value()) **slot = std::move(vault_);
  // Moving from an optional leaves it holding a moved-from vault, so it is cleared here. If the
  // vault could not go back, this is where it is closed, before the loan mark is lifted.
  vault_.reset();
  if (auto reconciling = state_->sync.reconciling.acquire()) (*reconciling)->reset();
}

// ----- peers and keys -----

std::filesystem::path device_key_path(const AppState& state) {
  return identity::DeviceKeyFile::beside_config(state.config_path);
}

// Lists the peers an outgoing run can try. One without a usable address is skipped quietly, but a
// stored key that paired_key refuses fails the whole list.
Result<std::vector<Dialable>> dialable_peers(vault::Vault& vault) {
  auto peers = st::peers(vault);
  if (!peers) return fail(std::move(peers.error()));
  std::vector<Dialable> out;
  for (auto& [id, record] : *peers) {
    auto address = st::peer_address(record);
    if (!address) continue;
    auto key = link::paired_key(id, record.static_key);
    if (!key) return fail(std::move(key.error()));
    out.push_back(Dialable{record.name, *address, id, *key});
  }
  return out;
}

// Needs no address, unlike dialable_peers: a device this one has no address for may still connect
// by itself.
Result<std::vector<session::Key32>> paired_keys(vault::Vault& vault) {
  auto peers = st::peers(vault);
  if (!peers) return fail(std::move(peers.error()));
  std::vector<session::Key32> out;
  for (auto& [id, record] : *peers) {
    auto key = link::paired_key(id, record.static_key);
    if (!key) return fail(std::move(key.error()));
    out.push_back(*key);
  }
  return out;
}

// Goes through load_or_create, whereas reconcile_with and read_credentials only load and fail when
// no key is stored.
Result<identity::KeyPair> device_keypair(AppState& state, const vault::Vault& vault) {
  identity::DeviceKeyFile file(device_key_path(state), vault);
  return identity::load_or_create(file);
}

// ----- outgoing run -----

asio::awaitable<Result<Json>> reconcile_all(AppState& state) {
  // Separate from the gate of the single exchanges: it holds back a second outgoing run for the
  // whole of this one, while incoming exchanges can still slip in between two peers.
  Gate::Permit permit = co_await state.sync.run_gate.enter();
  std::vector<PeerResult> results;
  std::optional<std::string> error = co_await run_passes(state, results);
  bool changed = false;
  for (const PeerResult& result : results) changed = changed || result.moved() > 0;
  // Published even when the passes ended in an error, together with the results gathered before
  // it. results is passed as it stands because the return value below is built from it too.
  state.sync.publish(SyncEvent::finished(Direction::Outgoing, results, changed, error));
  permit.release();
  if (error) co_return fail(std::move(*error));
  co_return results_json(results);
}

// ----- listening -----

Result<std::optional<std::uint16_t>> saved_port(AppState& state) {
  // Also serves as the check that listening may be turned on, as it fails when the slot is empty.
  // It says try again later when a run has the vault, and asks for a database when there is none.
  auto slot = db::lock(state.vault, "vault");
  if (!slot) return fail(std::move(slot.error()));
  if (!(*slot)->has_value()) {
    bool running = false;
    if (auto reconciling = state.sync.reconciling.acquire()) running = (*reconciling)->has_value();
    return fail(std::string(running ? kSyncRunningTryLater : kOpenBeforeListening));
  }
  identity::DeviceKeyFile file(device_key_path(state), ***slot);
  // Run before the contents are read, so a device that was never paired has a key by the time its
  // listener starts.
  if (auto pair = identity::load_or_create(file); !pair) return fail(std::move(pair.error()));
  auto contents = file.my_contents();
  if (!contents) return fail(std::move(contents.error()));
  return *contents ? (*contents)->port : std::nullopt;
}

Status save_port(AppState& state, std::uint16_t port) {
  auto slot = db::lock(state.vault, "vault");
  if (!slot) return fail(std::move(slot.error()));
  // With no vault in the slot there is no key file to write to, so nothing is saved and that
  // counts as success.
  if (!(*slot)->has_value()) return {};
  identity::DeviceKeyFile file(device_key_path(state), ***slot);
  return file.remember_port(port);
}

// Stores the running listener's port with the vault now in the slot; does nothing while listening
// is off.
Status keep_listening_port(AppState& state) {
  if (const auto port = state.sync.port()) return save_port(state, *port);
  return {};
}

Status stop_listening(AppState& state) {
  std::optional<std::uint16_t> was;
  {
    auto slot = db::lock(state.sync.listening_port, "sync-listening");
    if (!slot) return fail(std::move(slot.error()));
    // Returns as soon as the port is cleared; the listener closes its socket later, when it next
    // compares ports. The event goes out after the lock is released, and only if listening was on.
    was = std::exchange(**slot, std::nullopt);
  }
  if (was) state.sync.publish(SyncEvent::listening(std::nullopt));
  return {};
}

asio::awaitable<Result<std::optional<std::uint16_t>>> set_listening(AppState& state, bool on) {
  if (!on) {
    if (auto stopped = stop_listening(state); !stopped) co_return fail(std::move(stopped.error()));
    co_return std::optional<std::uint16_t>{};
  }
  // Asking twice starts no second listener; the current port is announced and returned again.
  if (const auto port = state.sync.port()) {
    state.sync.publish(SyncEvent::listening(port));
    co_return port;
  }
  auto saved = saved_port(state);
  if (!saved) co_return fail(std::move(saved.error()));
  std::shared_ptr<ListenerTask> previous;
  {
    auto slot = db::lock(state.sync.listener, "sync-listener");
    if (!slot) co_return fail(std::move(slot.error()));
    // Taken out under the lock and waited for afterwards, so nobody is blocked on the slot during
    // the wait.
    previous = std::exchange(**slot, nullptr);
  }
  if (previous) {
    // The old listener may still hold the saved port, and binding it again would fail. It is
    // polled every 20 ms for at most two seconds, about a hundred times, after which the start
    // goes ahead anyway.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!previous->ended() && std::chrono::steady_clock::now() < until) {
      co_await sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Shared with the coroutine, which is detached and has no other way to tell how its start went.
  auto task = std::make_shared<ListenerTask>();
  const auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, start_listening(state, *saved, task), asio::detached);
  {
    auto slot = db::lock(state.sync.listener, "sync-listener");
    if (!slot) co_return fail(std::move(slot.error()));
    **slot = task;
  }
  std::optional<Result<std::uint16_t>> reported;
  while (!(reported = task->reported()) && !task->ended()) co_await sleep_for(std::chrono::milliseconds(5));
  // The task may report and end between the two tests of the loop: reported() was empty, then
  // ended() is true. Reading once more picks up that report, so the generic message below is left
  // for a task that ended without one.
  if (!reported) reported = task->reported();
  if (!reported) co_return fail(std::string(kListenerFailed));
  if (!*reported) co_return fail(std::move(reported->error()));
  const std::uint16_t port = **reported;
  // Remembered so that the next start asks for the same port, which is the one other devices have
  // stored.
  if (auto kept = save_port(state, port); !kept) co_return fail(std::move(kept.error()));
  state.sync.publish(SyncEvent::listening(port));
  co_return std::optional<std::uint16_t>{port};
}

// ----- status -----

Result<Json> status(AppState& state) {
  // The shared values are read one at a time, each lock released before the next is taken and
  // before the vault is locked, so this call does not nest them.
  const std::optional<std::uint16_t> port = state.sync.port();
  bool reconciling = false;
  if (auto flag = state.sync.reconciling.acquire()) reconciling = (*flag)->has_value();
  const auto activity = state.sync.current_activity();
  const auto last = state.sync.latest_run();
  Json out = Json::object();
  out["listeningPort"] = port ? Json(*port) : Json(nullptr);
  // The keys that depend on the vault or the listener are set to null or an empty list first, so
  // each later return gives an object with the full set of keys.
  out["deviceId"] = nullptr;
  out["peers"] = Json::array();
  out["reconciling"] = reconciling;
  out["activity"] = activity ? activity->json() : Json(nullptr);
  out["lastRun"] = last ? last->json() : Json(nullptr);
  out["localAddress"] = nullptr;
  out["addressQrSvg"] = nullptr;
  if (port) {
    if (const auto ip = listener::local_address()) {
      const std::string address = socket_text(*ip, *port);
      out["localAddress"] = address;
      // A code that cannot be drawn leaves the null in place; the address is still shown as text.
      if (auto svg = invite::qr_svg(address)) out["addressQrSvg"] = *svg;
    }
  }
  auto slot = db::lock(state.vault, "vault");
  if (!slot) return fail(std::move(slot.error()));
  // During a run the vault is on loan, so the answer has no device id and an empty peer list,
  // while reconciling can be true.
  if (!(*slot)->has_value()) return out;
  vault::Vault& vault = ***slot;
  auto stored = st::stored_identity(vault);
  if (!stored) return fail(std::move(stored.error()));
  if (*stored) {
    // Checked here because reading the record accepts a key of any length, and a device id is
    // defined only for a 32-byte key.
    if ((*stored)->public_key.size() != 32) return fail(std::string("this vault's stored device key is malformed"));
    out["deviceId"] = identity::hex(st::device_id_of((*stored)->public_key));
  }
  auto peers = st::peers(vault);
  if (!peers) return fail(std::move(peers.error()));
  for (const auto& [id, record] : *peers) {
    auto tombstones = vault.store().tombstones_after(record.ack_watermark);
    if (!tombstones) return fail(std::move(tombstones.error()));
    auto bases = vault.store().sync_base_notes_for_peer(id);
    if (!bases) return fail(std::move(bases.error()));
    Json peer = Json::object();
    peer["id"] = identity::hex(id);
    peer["name"] = record.name;
    peer["lastReconciled"] = record.last_reconciled ? Json(*record.last_reconciled) : Json(nullptr);
    const auto address = st::peer_address(record);
    peer["address"] = address ? Json(link::address_text(*address)) : Json(nullptr);
    // Counts the deletions made here beyond the highest one this peer has acknowledged.
    peer["pendingDeletions"] = tombstones->size();
    peer["pendingChanges"] = bases->size();
    out["peers"].push_back(std::move(peer));
  }
  return out;
}

}  // namespace korvalune::sync::app
