// The sync service in one process: what its listener does with a dialling device it must not admit, and how its
// time limits end an exchange with a paired device that stops reading, in both directions.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "app_state/app_state.hpp"
#include "db/lifecycle.hpp"
#include "db/lock.hpp"
#include "notes/create.hpp"
#include "notes/update.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "sync/channel/link.hpp"
#include "sync/reconcile/message.hpp"
#include "sync/reconcile/transfer.hpp"
#include "sync/records/state.hpp"
#include "sync/service.hpp"

namespace korvalune::sync::app {
namespace {

template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The warnings of the default logger while it lives.
class Warnings {
 public:
  Warnings() : before_(spdlog::default_logger()), sink_(std::make_shared<Sink>()) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("warnings", sink_));
  }
  ~Warnings() { spdlog::set_default_logger(before_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      if (msg.level != spdlog::level::warn) return;
      std::lock_guard lock(lines_mutex);
      lines.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> before_;
  std::shared_ptr<Sink> sink_;
};

using namespace std::chrono_literals;

session::Key32 random_secret() {
  session::Key32 k{};
  randombytes_buf(k.data(), k.size());
  return k;
}

// Stores the device of `secret` as paired, with its address when it has one.
void pair_with(AppState& state, const session::Key32& secret, std::optional<asio::ip::tcp::endpoint> address = {}) {
  const auto key = *session::public_key_of(secret);
  auto slot = state.vault.acquire();
  state::PeerRecord record;
  record.name = "phone";
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, key.data(), key.size());
  record.static_key = hex;
  record.paired_at = "2024-01-01T00:00:00Z";
  must(state::put_peer(***slot, state::device_id_of(key), record));
  if (address) must(state::remember_peer_address(***slot, state::device_id_of(key), *address));
}

// "sync: inbound reconcile from 127.0.0.1:{port} ended: the secure channel could not be established"
bool refusal(const std::string& line) {
  return line.starts_with("sync: inbound reconcile from 127.0.0.1:") &&
         line.ends_with(" ended: the secure channel could not be established");
}

// A run lending itself the vault over and over while commands look at it from another thread: the slot is never
// empty without the loan to explain it, and the open vault stays open and encrypted in what the page is told.
TEST(VaultLease, TheSlotIsNeverEmptyWithoutTheLoanAndTheVaultsFactsStay) {
  testkit::TempDir dir;
  AppState state(dir.path());
  **state.vault.acquire() = testkit::make_encrypted_vault(dir.file("a.vault"));
  std::atomic<bool> lending{true};
  std::atomic<int> unexplained{0}, closed{0}, plain{0};
  std::thread watcher([&] {
    while (lending) {
      {
        auto slot = state.vault.acquire();
        if (!(*slot)->has_value()) {
          auto loan = state.sync.reconciling.acquire();
          if (!(*loan)->has_value()) ++unexplained;
        }
      }
      auto boot = db::init_database(state);
      if (!boot || !boot->vault_open) ++closed;
      auto encrypted = db::is_current_database_encrypted(state);
      if (!encrypted || !*encrypted) ++plain;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    auto lease = VaultLease::take(state);
    ASSERT_TRUE(lease) << lease.error();
  }
  lending = false;
  watcher.join();
  EXPECT_EQ(unexplained, 0);
  EXPECT_EQ(closed, 0);
  EXPECT_EQ(plain, 0);
  EXPECT_TRUE((*state.vault.acquire())->has_value());
  EXPECT_FALSE((*state.sync.reconciling.acquire())->has_value());
}

TEST(Listener, RefusesADeviceOfAnotherVaultAndGoesOnListening) {
  testkit::TempDir dir;
  AppState state(dir.path());
  **state.vault.acquire() = testkit::make_plain_vault(dir.file("a.vault"));
  // The dialling device is paired, so only its vault id is wrong.
  const auto dialler = random_secret();
  pair_with(state, dialler);
  std::vector<events::SyncEvent> events;
  state.sync.set_notifier([&](const events::SyncEvent& e) { events.push_back(e); });
  Warnings warnings;

  asio::io_context io;
  std::vector<std::string> dialled;
  std::string failure;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto port = co_await set_listening(state, true);
    if (!port || !*port) {
      failure = port ? "no port" : port.error();
      co_return;
    }
    session::Key32 listener_pub{};
    {
      auto slot = state.vault.acquire();
      auto pair = device_keypair(state, ***slot);
      if (!pair) {
        failure = pair.error();
        co_return;
      }
      listener_pub = pair->public_key;
    }
    state::DeviceId foreign{};
    foreign[0] = 0x42;
    const asio::ip::tcp::endpoint to(asio::ip::make_address("127.0.0.1"), **port);
    // Twice: the listener keeps serving after a refusal.
    for (int attempt = 0; attempt < 2; ++attempt) {
      asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
      co_await socket.async_connect(to, asio::use_awaitable);
      auto link = co_await link::PeerLink::connect(std::move(socket), dialler, listener_pub, foreign);
      dialled.push_back(link ? std::string("connected") : link.error().text());
      // The listener logs the refusal once it has read the handshake; wait for that line (bounded).
      for (int tries = 0; tries < 500; ++tries) {
        std::size_t seen = 0;
        for (const auto& line : warnings.lines()) seen += refusal(line) ? 1 : 0;
        if (seen > static_cast<std::size_t>(attempt)) break;
        asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
        co_await pause.async_wait(asio::use_awaitable);
      }
    }
    if (auto stopped = stop_listening(state); !stopped) failure = stopped.error();
  }, asio::detached);
  io.run();

  ASSERT_EQ(failure, "");
  EXPECT_EQ(dialled, (std::vector<std::string>{"the connection closed", "the connection closed"}));
  std::size_t refusals = 0;
  for (const auto& line : warnings.lines()) refusals += refusal(line) ? 1 : 0;
  EXPECT_EQ(refusals, 2u) << fmt::format("{}", fmt::join(warnings.lines(), "\n"));
  // Only the listening events: a refused device starts no exchange.
  for (const auto& e : events) {
    EXPECT_EQ(e.kind, events::SyncEvent::Kind::Listening);
  }
  EXPECT_FALSE(state.sync.port().has_value());
}

// The listener waits for a device in slices, looking between them whether listening was turned off. A device whose
// connection the system accepts just as a slice ends is still served: with slices that end at once, every one of many
// paired devices dialling one after the other completes its handshake.
TEST(Listener, ADeviceAcceptedAsTheWaitForItEndsIsStillServed) {
  testkit::TempDir dir;
  AppState state(dir.path());
  state.sync.limits.listen_check = std::chrono::steady_clock::duration::zero();
  **state.vault.acquire() = testkit::make_plain_vault(dir.file("a.vault"));
  const auto dialler = random_secret();
  pair_with(state, dialler);
  session::Key32 listener_pub{};
  state::DeviceId vault_id{};
  {
    auto slot = state.vault.acquire();
    listener_pub = must(device_keypair(state, ***slot)).public_key;
    vault_id = (***slot).vault_id();
  }
  Warnings warnings;

  // As in the program: the listener and the dialling run each on a strand of one pool.
  asio::thread_pool pool(4);
  auto listening = asio::co_spawn(asio::make_strand(pool), set_listening(state, true), asio::use_future).get();
  ASSERT_TRUE(listening) << listening.error();
  ASSERT_TRUE(*listening);
  const asio::ip::tcp::endpoint to(asio::ip::make_address("127.0.0.1"), **listening);
  constexpr int kDials = 200;
  auto dialling = [&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> failed;
    for (int attempt = 0; attempt < kDials; ++attempt) {
      asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
      co_await socket.async_connect(to, asio::use_awaitable);
      auto link = co_await link::PeerLink::connect(std::move(socket), dialler, listener_pub, vault_id);
      if (!link) failed.push_back(link.error().text());
    }
    co_return failed;
  };
  const auto failed = asio::co_spawn(asio::make_strand(pool), dialling(), asio::use_future).get();
  must(stop_listening(state));
  pool.join();

  EXPECT_EQ(failed, std::vector<std::string>{}) << fmt::format("{}", fmt::join(warnings.lines(), "\n"));
  EXPECT_FALSE(state.sync.port().has_value());
}

// ----- a paired device that stops reading -----

// Larger than what the two sockets buffer together, so the one Send that carries it cannot be written whole.
constexpr std::size_t kLargeNote = std::size_t{8} << 20;
// The stalled device's receive buffer, set before its connection is made, so that its window stays small.
constexpr int kSmallWindow = 4096;

// A device with one large note, whose sync service runs with `limits`, and what it published.
class Device {
 public:
  explicit Device(const SyncLimits& limits) : state_(dir_.path()) {
    state_.sync.limits = limits;
    vault::Vault vault = testkit::make_plain_vault(dir_.file("a.vault"));
    note_ = must(notes::insert_new_note(vault, "big", std::nullopt, false));
    must(notes::update_note_on_vault(vault, must(vault::model::from_hex(note_)), "big", std::string(kLargeNote, 'x'),
                                     notes::never_checkpoint));
    public_key_ = must(device_keypair(state_, vault)).public_key;
    vault_id_ = vault.vault_id();
    **state_.vault.acquire() = std::move(vault);
    state_.sync.set_notifier([this](const events::SyncEvent& e) { events_.push_back(e); });
  }

  AppState& state() { return state_; }
  [[nodiscard]] const session::Key32& public_key() const { return public_key_; }
  [[nodiscard]] const state::DeviceId& vault_id() const { return vault_id_; }

  // An edit through the command layer's access to the vault: refused while a sync has the vault on loan.
  Status edit() {
    return db::with_vault_mut(state_, [&](vault::Vault& vault) -> Status {
      auto updated = notes::update_note_on_vault(vault, must(vault::model::from_hex(note_)), "big", "edited\n",
                                                 notes::never_checkpoint);
      if (!updated) return fail(std::move(updated.error()));
      return {};
    });
  }
  [[nodiscard]] bool syncing() {
    auto flag = state_.sync.reconciling.acquire();
    return flag && (*flag)->has_value();
  }
  // The error of the first finished exchange's result; none while no exchange has finished.
  [[nodiscard]] std::optional<std::string> finished_error() const {
    for (const auto& e : events_) {
      if (e.kind != events::SyncEvent::Kind::Finished) continue;
      if (e.results.empty()) return std::string("(no result)");
      return e.results.front().error.value_or("(no error)");
    }
    return std::nullopt;
  }

 private:
  testkit::TempDir dir_;
  AppState state_;
  std::string note_;
  session::Key32 public_key_{};
  state::DeviceId vault_id_{};
  std::vector<events::SyncEvent> events_;
};

template <class T>
reconcile::ReconcileResult<T> as(reconcile::ReconcileResult<reconcile::Message> heard) {
  if (!heard) return std::unexpected(std::move(heard.error()));
  if (auto* got = std::get_if<T>(&*heard)) return std::move(*got);
  return std::unexpected(reconcile::ReconcileError::protocol(reconcile::debug_text(*heard)));
}

// The stalled device's side of an exchange, up to the Send phase: Begin and Ready, an empty Offer, a Want of every
// offered note. As the dialling side it also says its empty Send, since it speaks first. After that it reads nothing.
asio::awaitable<reconcile::ReconcileResult<void>> follow_until_send(link::PeerLink& link, bool dialling) {
  using namespace reconcile;
  if (dialling) {
    if (auto said = co_await say(link, Begin{}); !said) co_return said;
    if (auto ready = as<Ready>(co_await hear(link)); !ready) co_return std::unexpected(ready.error());
  } else {
    if (auto begin = as<Begin>(co_await hear(link)); !begin) co_return std::unexpected(begin.error());
    if (auto said = co_await say(link, Ready{}); !said) co_return said;
  }
  auto offer = as<Offer>(co_await trade(link, Offer{}, dialling));
  if (!offer) co_return std::unexpected(offer.error());
  Want want;
  for (const auto& [id, hash] : offer->notes) want.ids.push_back(id);
  if (auto wanted = as<Want>(co_await trade(link, want, dialling)); !wanted) co_return std::unexpected(wanted.error());
  if (dialling) co_return co_await say(link, Send{});
  co_return ReconcileResult<void>{};
}

// Waits, at most `bound`, until `done` holds.
template <class Done>
asio::awaitable<void> wait_until(Done done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done() && std::chrono::steady_clock::now() < until) {
    asio::steady_timer pause(co_await asio::this_coro::executor, 20ms);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

// Well under the default limits: the shortened limit, not the default one, must end the exchange.
constexpr auto kCutOffBound = 10000ms;

struct StallCase {
  const char* name;
  SyncLimits limits;
  std::string error;
};

std::vector<StallCase> stall_cases() {
  SyncLimits write;
  write.link.write = 300ms;
  SyncLimits exchange;
  exchange.exchange = 2s;
  return {{"the write limit", write, "the other device stopped responding"},
          {"the exchange limit", exchange, "the exchange did not finish within 2 seconds"}};
}

// What the test saw of the device under test.
struct StallSeen {
  std::string failure;
  Status edit_while_stalled;
  Status edit_after;
};

// The stalled device on `link`: follows the exchange up to the Send phase, then reads nothing more and closes
// nothing. Tries an edit while the device under test is stuck, waits until `ended` (bounded), and tries one again.
template <class Ended>
asio::awaitable<void> stall(Device& device, link::LinkResult<link::PeerLink> link, bool dialling, Ended ended,
                            StallSeen& seen) {
  if (!link) {
    seen.failure = link.error().text();
    co_return;
  }
  if (auto followed = co_await follow_until_send(*link, dialling); !followed) {
    seen.failure = followed.error().text();
    co_return;
  }
  seen.edit_while_stalled = device.edit();
  co_await wait_until(ended, kCutOffBound);
  seen.edit_after = device.edit();
}

void expect_cut_off(Device& device, const StallCase& c, const StallSeen& seen) {
  ASSERT_EQ(seen.failure, "");
  ASSERT_FALSE(seen.edit_while_stalled);
  EXPECT_EQ(seen.edit_while_stalled.error(), db::kSyncRunningMessage);
  EXPECT_EQ(device.finished_error(), c.error);
  EXPECT_FALSE(device.syncing());
  EXPECT_FALSE(must(status(device.state()))["reconciling"].get<bool>());
  EXPECT_TRUE(seen.edit_after) << seen.edit_after.error();
}

TEST(StalledPeer, AnIncomingExchangeIsCutOffByTheLimitAndGivesTheVaultBack) {
  for (const StallCase& c : stall_cases()) {
    SCOPED_TRACE(c.name);
    Device device(c.limits);
    const auto stalled = random_secret();
    pair_with(device.state(), stalled);
    StallSeen seen;
    asio::io_context io;
    auto dial_and_stall = [&](std::uint16_t port) -> asio::awaitable<void> {
      asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
      socket.open(asio::ip::tcp::v4());
      socket.set_option(asio::socket_base::receive_buffer_size(kSmallWindow));
      co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port}, asio::use_awaitable);
      auto link = co_await link::PeerLink::connect(std::move(socket), stalled, device.public_key(), device.vault_id());
      co_await stall(device, std::move(link), true, [&] { return device.finished_error() && !device.syncing(); }, seen);
    };
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto port = co_await set_listening(device.state(), true);
      if (port && *port) {
        co_await dial_and_stall(**port);
      } else {
        seen.failure = port ? "no port" : port.error();
      }
      if (auto stopped = stop_listening(device.state()); !stopped) seen.failure = stopped.error();
    }, asio::detached);
    io.run();
    expect_cut_off(device, c, seen);
  }
}

TEST(StalledPeer, AnOutgoingExchangeIsCutOffByTheLimitAndGivesTheVaultBack) {
  for (const StallCase& c : stall_cases()) {
    SCOPED_TRACE(c.name);
    Device device(c.limits);
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    acceptor.open(asio::ip::tcp::v4());
    // Taken over by the accepted connection, so its window is small from the start.
    acceptor.set_option(asio::socket_base::receive_buffer_size(kSmallWindow));
    acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    const auto stalled = random_secret();
    pair_with(device.state(), stalled, acceptor.local_endpoint());
    const std::vector<session::Key32> admitted{device.public_key()};
    StallSeen seen;
    std::optional<Result<nlohmann::ordered_json>> answer;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto accepted = co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
      if (const std::error_code ec = std::get<0>(accepted)) {
        seen.failure = "nothing dialled: " + ec.message();
        co_return;
      }
      auto link =
          co_await link::PeerLink::accept(std::move(std::get<1>(accepted)), stalled, device.vault_id(), admitted);
      co_await stall(device, std::move(link), false, [&] { return answer.has_value(); }, seen);
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      answer = co_await reconcile_all(device.state());
      acceptor.close();  // ends the wait of a stalled device that was never dialled
    }, asio::detached);
    io.run();
    expect_cut_off(device, c, seen);
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(*answer) << answer->error();
    ASSERT_EQ((*answer)->size(), 1u);
    EXPECT_EQ((**answer)[0]["error"], c.error);
  }
}

}  // namespace
}  // namespace korvalune::sync::app
