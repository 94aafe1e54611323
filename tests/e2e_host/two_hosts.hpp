// Two devices, each a kvl-host with its own data folder, syncing one vault over 127.0.0.1. The fixture seeds what
// pairing would leave behind: the shared vault header, each device's key in its device.keys and each as the other's
// paired device.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <thread>

#include "e2e_host/host.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "sync/channel/identity.hpp"
#include "sync/channel/session.hpp"
#include "sync/records/state.hpp"

namespace korvalune::testkit {

template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

struct Seed {
  std::string name;
  std::filesystem::path dir;
  sync::session::Key32 secret{};
  sync::session::Key32 pub() const { return *sync::session::public_key_of(secret); }
  sync::state::DeviceId id() const { return sync::state::device_id_of(pub()); }
  std::string hex_id() const { return sync::identity::hex(id()); }
  std::filesystem::path vault_path() const { return dir / "korvalune.vault"; }
};

inline Seed make_seed(std::string name, const std::filesystem::path& dir) {
  Seed seed{std::move(name), dir, {}};
  randombytes_buf(seed.secret.data(), seed.secret.size());
  return seed;
}

inline void pair_with(vault::Vault& vault, const Seed& other, std::optional<std::uint16_t> port = std::nullopt) {
  sync::state::PeerRecord record;
  record.name = other.name;
  record.static_key = sync::identity::hex(other.pub());
  record.paired_at = "2024-01-01T00:00:00Z";
  if (port) {
    record.last_address = "127.0.0.1";
    record.last_port = port;
  }
  must(sync::state::put_peer(vault, other.id(), record));
}

// This device's vault (a copy of `header_of`'s header, or a new one) with its key and its paired devices.
inline void seed_device(const Seed& self, const std::vector<const Seed*>& peers, const vault::Vault* header_of,
                 std::optional<std::uint16_t> first_port = std::nullopt) {
  vault::Vault vault = testkit::make_plain_vault(self.vault_path());
  if (header_of != nullptr) must(vault.adopt_header(header_of->header()));
  sync::identity::DeviceKeyFile keys(sync::identity::DeviceKeyFile::beside_config(self.dir / "config.json"), vault);
  must(keys.store(self.secret));
  const auto pub = self.pub();
  must(sync::state::establish_identity(vault, pub));
  bool first = true;
  for (const Seed* peer : peers) {
    pair_with(vault, *peer, first ? first_port : std::nullopt);
    first = false;
  }
}

// A port on 127.0.0.1 where nothing listens.
inline std::uint16_t closed_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

class TwoHosts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    a_ = make_seed("A", dir_a_.path());
    b_ = make_seed("B", dir_b_.path());
  }
  // Seeds A and B paired with each other (and A with `extra` first), starts both, B listening, A knowing B's port.
  void start(std::vector<const Seed*> extra = {}) {
    {
      vault::Vault first = testkit::make_plain_vault(dir_a_.file("template.vault"));
      std::vector<const Seed*> a_peers = extra;
      a_peers.push_back(&b_);
      std::optional<std::uint16_t> extra_port;
      if (!extra.empty()) extra_port = closed_port();
      seed_device(a_, a_peers, &first, extra_port);
      seed_device(b_, {&a_}, &first);
    }
    std::filesystem::remove(dir_a_.file("template.vault"));
    a.emplace(dir_a_.path());
    b.emplace(dir_b_.path());
    port_b = b->ok("sync_set_listening", {{"on", true}}).get<std::uint16_t>();
    a->ok("sync_set_peer_address", {{"peer", b_.hex_id()}, {"address", "127.0.0.1:" + std::to_string(port_b)}});
  }
  std::string create(Host& host, const std::string& title, const std::string& content) {
    const std::string id = host.ok("create_note", {{"title", title}}).get<std::string>();
    host.ok("update_note", {{"id", id}, {"title", title}, {"content", content}});
    return id;
  }
  // The listening side may still be ending its incoming run (the vault on loan) when the dialling side's
  // reconcile has answered: waits until its status shows no sync running.
  static void settle(Host& host) {
    for (int i = 0; i < 250; ++i) {
      const Json status = host.ok("sync_status");
      if (status["reconciling"] == false && status["activity"].is_null()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "a sync was still running after 5 s";
  }
  static std::uint64_t sum(const Json& result) {
    std::uint64_t total = 0;
    for (const char* key : {"received", "merged", "conflicted", "deleted", "sent"}) total += result[key].get<std::uint64_t>();
    return total;
  }

  testkit::TempDir dir_a_, dir_b_;
  Seed a_, b_;
  std::optional<Host> a, b;
  std::uint16_t port_b = 0;
};

}  // namespace korvalune::testkit
