// Vaults for tests: plaintext or encrypted, made in a given file. The encrypted ones use the smallest Argon2id
// costs (kCheapCosts) so that opening them takes no time; their files open with the real Vault::open like any other.
// The makers throw std::runtime_error on failure (a test fails on an escaping exception).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "secret.hpp"
#include "vault/crypto.hpp"
#include "vault/mod.hpp"

namespace korvalune::testkit {

inline constexpr std::string_view kTestPassphrase = "correct horse battery staple";
inline constexpr vault::crypto::KdfParams kCheapCosts{8, 1, 1};

// An item id whose sixteen bytes all hold `n`.
vault::ItemId id_of(std::uint8_t n);

// A new plaintext vault at `path`.
vault::Vault make_plain_vault(const std::filesystem::path& path);

// A new encrypted vault at `path`, unlocked with `passphrase`, whose header carries kCheapCosts. Like every vault
// without a sealed row, its file opens with any passphrase until the first sealed row is written.
vault::Vault make_encrypted_vault(const std::filesystem::path& path, std::string_view passphrase = kTestPassphrase);

// Opens `path` again with `passphrase`; throws when it does not open.
vault::Vault reopen_vault(const std::filesystem::path& path, std::string_view passphrase = kTestPassphrase);

// Runs one SQL query on the file through a connection of its own and returns the first column of the first row as
// an integer (e.g. "SELECT COUNT(*) FROM items WHERE enc = 0"). Throws on an SQL error.
std::int64_t query_int(const std::filesystem::path& path, const std::string& sql);
// The same for a text (or BLOB read as bytes) column; absent for NULL or no row.
std::optional<std::string> query_text(const std::filesystem::path& path, const std::string& sql);
// Runs statements on the file through a connection of its own (to plant odd rows), creating the file when missing.
// Throws on an SQL error.
void exec_sql(const std::filesystem::path& path, const std::string& sql);

}  // namespace korvalune::testkit
