// The listener of the sync service in one process: what it does with a dialling device it must not admit.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>

#include "app_state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "sync/link.hpp"
#include "sync/service.hpp"
#include "sync/state.hpp"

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

session::Key32 random_secret() {
  session::Key32 k{};
  randombytes_buf(k.data(), k.size());
  return k;
}

// "sync: inbound reconcile from 127.0.0.1:{port} ended: the secure channel could not be established"
bool refusal(const std::string& line) {
  return line.starts_with("sync: inbound reconcile from 127.0.0.1:") &&
         line.ends_with(" ended: the secure channel could not be established");
}

TEST(Listener, RefusesADeviceOfAnotherVaultAndGoesOnListening) {
  testkit::TempDir dir;
  AppState state(dir.path());
  **state.vault.acquire() = testkit::make_plain_vault(dir.file("a.vault"));
  // The dialling device is paired, so only its vault id is wrong.
  const auto dialler = random_secret();
  const auto dialler_pub = *session::public_key_of(dialler);
  {
    auto slot = state.vault.acquire();
    state::PeerRecord record;
    record.name = "phone";
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, dialler_pub.data(), dialler_pub.size());
    record.static_key = hex;
    record.paired_at = "2024-01-01T00:00:00Z";
    must(state::put_peer(***slot, state::device_id_of(dialler_pub), record));
  }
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

}  // namespace
}  // namespace korvalune::sync::app
