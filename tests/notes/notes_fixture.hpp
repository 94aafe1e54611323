// An application state with a vault installed, for the notes, history and blob tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "app_state/app_state.hpp"
#include "db/lifecycle.hpp"
#include "db/lock.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "sync/records/state.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace korvalune::testkit {

// The value of a Result, or a test failure (thrown, so that the test stops) naming its error.
template <class T>
T value_of(Result<T> result) {
  if (!result) throw std::runtime_error("unexpected error: " + result.error());
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

class NotesTest : public ::testing::Test {
 protected:
  NotesTest() : state_(dir_.path()) {}

  // Installs a new vault as the open vault (plaintext unless `encrypted`).
  void install(bool encrypted = false, std::string name = "notes.vault") {
    path_ = dir_.file(name);
    vault::Vault made = encrypted ? make_encrypted_vault(path_) : make_plain_vault(path_);
    std::optional<SecretString> passphrase;
    if (encrypted) passphrase.emplace(kTestPassphrase);
    value_of(db::install_vault(state_, std::move(made), path_, std::move(passphrase)));
  }

  // Runs `f(Vault&)` on the open vault.
  template <class F>
  auto on_vault(F&& f) {
    auto guard = db::lock(state_.vault, "vault");
    if (!guard || !**guard) throw std::runtime_error("no open vault");
    return f(***guard);
  }

  // The file's bytes, as they would be copied elsewhere.
  std::string file_bytes() const { return read_file_bytes(path_); }

  // Pairs a made-up device with the open vault.
  vault::model::ItemId pair_device() {
    sync::state::PeerRecord peer;
    peer.name = "other";
    peer.static_key = std::string(64, 'a');
    peer.paired_at = "2024-01-01T00:00:00Z";
    vault::model::ItemId id{};
    id.fill(0x42);
    on_vault([&](vault::Vault& v) { value_of(sync::state::put_peer(v, id, peer)); });
    return id;
  }

  std::int64_t count(const std::string& sql) const { return query_int(path_, sql); }

  TempDir dir_;
  AppState state_;
  std::filesystem::path path_;
};

}  // namespace korvalune::testkit
