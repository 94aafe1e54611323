/*
 * Builds vault files for tests and looks into them with plain SQLite beside the vault code. The
 * encrypted maker creates a plaintext vault, destroys that object, rewrites the vault's row over a
 * connection of its own and opens the file again with the passphrase. The query helpers and
 * exec_sql open a new connection per call and turn SQLite errors into exceptions, so calls share
 * nothing but the file.
 */
#include "support/vault_maker.hpp"

#include <sqlite3.h>
#include <sodium.h>

#include <memory>
#include <stdexcept>

namespace korvalune::testkit {

namespace {

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

std::unique_ptr<sqlite3, DbCloser> connect(const std::filesystem::path& path, bool create = false) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr);
  // sqlite3_open_v2 can hand back a handle even when it fails, so the handle gets its owner before
  // rc is checked and is closed on the throw too.
  std::unique_ptr<sqlite3, DbCloser> owned(db);
  if (rc != SQLITE_OK) {
    throw std::runtime_error(std::string("cannot open test database: ") + sqlite3_errstr(rc));
  }
  // Waits up to 5 seconds for a lock held by another connection instead of failing at once with
  // SQLITE_BUSY.
  sqlite3_busy_timeout(db, 5000);
  return owned;
}

}  // namespace

vault::ItemId id_of(std::uint8_t n) {
  vault::ItemId id{};
  id.fill(n);
  return id;
}

vault::Vault make_plain_vault(const std::filesystem::path& path) {
  auto made = vault::Vault::create(path);
  if (!made) {
    throw std::runtime_error("make_plain_vault: " + made.error());
  }
  return std::move(*made);
}

vault::Vault make_encrypted_vault(const std::filesystem::path& path, std::string_view passphrase) {
  // A plaintext vault whose row is then marked encrypted with a salt and cheap costs. It holds no sealed row yet, so
  // the first open with a passphrase takes that passphrase's key, and every later open checks it.
  { auto plain = make_plain_vault(path); }
  vault::crypto::Salt salt{};
  randombytes_buf(salt.data(), salt.size());
  auto db = connect(path);
  sqlite3_stmt* stmt = nullptr;
  const char* sql = "UPDATE vault SET cipher = 1, kdf_salt = ?1, kdf_params = ?2";
  if (sqlite3_prepare_v2(db.get(), sql, -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("make_encrypted_vault: ") + sqlite3_errmsg(db.get()));
  }
  std::string params = vault::crypto::kdf_params_to_json(kCheapCosts);
  sqlite3_bind_blob(stmt, 1, salt.data(), static_cast<int>(salt.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, params.c_str(), static_cast<int>(params.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(stmt);
  // Finalized before the check, because sqlite3_close refuses to close a connection that still has
  // a live statement.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    throw std::runtime_error(std::string("make_encrypted_vault: ") + sqlite3_errmsg(db.get()));
  }
  // Closes this connection first, so the vault opens a file that nobody here still holds and reads
  // the updated row.
  db.reset();
  return reopen_vault(path, passphrase);
}

vault::Vault reopen_vault(const std::filesystem::path& path, std::string_view passphrase) {
  SecretString secret(passphrase);
  auto opened = vault::Vault::open(path, &secret);
  if (!opened) {
    throw std::runtime_error("reopen_vault: " + opened.error());
  }
  return std::move(*opened);
}

std::int64_t query_int(const std::filesystem::path& path, const std::string& sql) {
  auto db = connect(path);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("query_int: ") + sqlite3_errmsg(db.get()));
  }
  int rc = sqlite3_step(stmt);
  // No row gives 0, which a caller cannot tell from a stored 0 or a NULL.
  std::int64_t value = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    throw std::runtime_error(std::string("query_int: ") + sqlite3_errmsg(db.get()));
  }
  return value;
}

std::optional<std::string> query_text(const std::filesystem::path& path, const std::string& sql) {
  auto db = connect(path);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(std::string("query_text: ") + sqlite3_errmsg(db.get()));
  }
  int rc = sqlite3_step(stmt);
  std::optional<std::string> value;
  if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL) {
    const void* data = sqlite3_column_blob(stmt, 0);
    int size = sqlite3_column_bytes(stmt, 0);
    // SQLite returns a null pointer for a zero-length blob, so the size decides; an empty value
    // stays distinct from an absent one.
    value = size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    throw std::runtime_error(std::string("query_text: ") + sqlite3_errmsg(db.get()));
  }
  return value;
}

void exec_sql(const std::filesystem::path& path, const std::string& sql) {
  auto db = connect(path, true);
  char* error = nullptr;
  if (sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // The message is SQLite's own allocation, so it is copied before being freed.
    std::string text = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("exec_sql: " + text);
  }
}

}  // namespace korvalune::testkit
