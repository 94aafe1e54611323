// A data folder with its application state, and the process log written to a folder of the test's own, for the
// tests of the open-vault lifecycle and of the vault file operations.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/config.hpp"
#include "db/lifecycle.hpp"
#include "db/lock.hpp"
#include "diagnostics/logging.hpp"
#include "app_state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "vault/mod.hpp"

namespace korvalune::testkit {

// An encrypted vault holding one sealed record, so that a wrong passphrase is told apart from the right one.
inline void make_sealed_vault(const std::filesystem::path& path) {
  vault::Vault v = make_encrypted_vault(path);
  const std::string_view meta = R"({"name":"t"})";
  auto row = v.record_raw(id_of(7), vault::Kind::Tag, vault::text_bytes(meta), std::nullopt);
  ASSERT_TRUE(row) << row.error();
  ASSERT_TRUE(v.store().put(*row));
}

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(diagnostics::start_logging(logs_.path(), false)); }

  // The Open condition at `path`, installed the way a switch does it.
  void open_plain(const std::filesystem::path& path) {
    ASSERT_TRUE(db::install_vault(state_, make_plain_vault(path), path, std::nullopt));
  }

  std::filesystem::path current_path() {
    auto current = db::lock(state_.db_path, "DB path");
    return current ? **current : std::filesystem::path();
  }
  bool vault_is_open() {
    auto slot = db::lock(state_.vault, "vault");
    return slot && (**slot).has_value();
  }
  bool locked() {
    auto flag = db::lock(state_.locked, "lock-state");
    return flag && **flag;
  }
  std::optional<std::string> config_db_path() {
    auto config = db::load_config(state_.config_path);
    EXPECT_TRUE(config) << config.error();
    return config ? config->db_path : std::nullopt;
  }

  TempDir logs_;
  TempDir data_;
  AppState state_{data_.path()};
};

}  // namespace korvalune::testkit
