// Internal to the vault store: the connection with its statement cache, and one run of a statement (binding,
// stepping, reading columns with fixed storage classes). Shared by the store's source files only.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vault/store.hpp"

namespace korvalune::vault::store {

namespace detail {

inline constexpr std::size_t kCacheCapacity = 32;
inline constexpr std::size_t kIdLen = 16;

struct StmtDeleter {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

inline const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

inline Result<bool> enc_from_value(std::int64_t value) {
  if (value == 0) return false;
  if (value == 1) return true;
  return fail(fmt::format("unrecognized item encryption state: {}", value));
}

}  // namespace detail

// ---- Connection ------------------------------------------------------------------------------------------------

class Connection {
 public:
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    cache_.clear();  // statements are finalised before the connection closes
    sqlite3_close(db_);
  }

  sqlite3* db() const { return db_; }
  std::string error() const { return sqlite3_errmsg(db_); }

  // The cached statement for this exact text, prepared on first use; the least recently used one is dropped when
  // the cache is full.
  Result<sqlite3_stmt*> cached(const char* sql) {
    ++clock_;
    for (auto& entry : cache_) {
      if (entry.sql == sql) {
        entry.last_use = clock_;
        return entry.stmt.get();
      }
    }
    auto stmt = prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (cache_.size() == detail::kCacheCapacity) {
      auto oldest = std::min_element(cache_.begin(), cache_.end(),
                                     [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; });
      cache_.erase(oldest);
    }
    cache_.push_back(Entry{sql, std::move(*stmt), clock_});
    return cache_.back().stmt.get();
  }

  Result<detail::StmtPtr> prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK) {
      sqlite3_finalize(raw);
      return fail(error());
    }
    return detail::StmtPtr(raw);
  }

  Status exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(error());
    return {};
  }

  // A statement without rows or parameters, run through the cache: for the savepoint statements that every item of
  // a long transaction runs, which sqlite3_exec would parse each time.
  Status run_cached(const char* sql) {
    auto stmt = cached(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    const int rc = sqlite3_step(*stmt);
    Status out;
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) out = fail(error());
    sqlite3_reset(*stmt);
    return out;
  }

  bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

  // The written-items list of ConnectionStore (see store.hpp).
  void follow_item_writes() {
    following_ = true;
    written_ = WrittenItems{};
    written_.first = item_writes_;
  }
  void note_item_write(const ItemId& id) {
    ++item_writes_;
    if (!following_ || written_.lost) return;
    if (written_.ids.size() == kWrittenItemsLimit) {
      lose_item_writes();
      return;
    }
    written_.ids.push_back(id);
  }
  void lose_item_writes() {
    if (!following_) return;
    written_.lost = true;
    written_.ids.clear();
  }
  WrittenItems take_item_writes() {
    WrittenItems next;
    next.first = item_writes_;
    return std::exchange(written_, std::move(next));
  }
  // How many item writes this connection has made so far.
  std::uint64_t item_writes() const { return item_writes_; }

 private:
  struct Entry {
    std::string sql;
    detail::StmtPtr stmt;
    std::uint64_t last_use;
  };

  sqlite3* db_;
  std::vector<Entry> cache_;
  std::uint64_t clock_ = 0;
  bool following_ = false;
  WrittenItems written_;
  std::uint64_t item_writes_ = 0;
};

namespace detail {

// One run of a statement: binds (the first failure is kept and reported by step), steps, reads columns (the first
// failure is kept and reported by ok/error). A cached statement is reset and unbound afterwards; a fresh one is
// finalised.
class Query {
 public:
  Query(Connection& conn, sqlite3_stmt* stmt, StmtPtr owned) : conn_(conn), stmt_(stmt), owned_(std::move(owned)) {}
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() {
    if (!owned_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }

  void bind_int(int i, std::int64_t value) { check_bind(sqlite3_bind_int64(stmt_, i, value)); }
  void bind_null(int i) { check_bind(sqlite3_bind_null(stmt_, i)); }
  // Values outlive the run, so SQLite need not copy them.
  void bind_bytes(int i, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
      check_bind(sqlite3_bind_zeroblob(stmt_, i, 0));
    } else {
      check_bind(sqlite3_bind_blob64(stmt_, i, bytes.data(), bytes.size(), SQLITE_STATIC));
    }
  }
  void bind_opt_bytes(int i, const std::optional<Bytes>& bytes) {
    if (bytes) {
      bind_bytes(i, std::span<const std::uint8_t>(*bytes));
    } else {
      bind_null(i);
    }
  }
  void bind_text(int i, std::string_view text) {
    check_bind(sqlite3_bind_text64(stmt_, i, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  void bind_opt_text(int i, const std::optional<std::string>& text) {
    if (text) {
      bind_text(i, *text);
    } else {
      bind_null(i);
    }
  }
  void bind_id(int i, const ItemId& id) { bind_bytes(i, std::span<const std::uint8_t>(id)); }
  void bind_kind(int i, Kind kind) { bind_int(i, static_cast<std::int64_t>(kind)); }
  void bind_flag(int i, bool flag) { bind_int(i, flag ? 1 : 0); }

  // True when a row is ready, false when the statement is done.
  Result<bool> step() {
    if (!bind_error_.empty()) return fail(bind_error_);
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(conn_.error());
  }

  // Runs a statement that returns no rows and answers the changed-row count.
  Result<std::uint64_t> run() {
    auto stepped = step();
    if (!stepped) return fail(std::move(stepped.error()));
    return static_cast<std::uint64_t>(sqlite3_changes64(conn_.db()));
  }

  Bytes blob(int i) {
    if (!expect(i, SQLITE_BLOB)) return {};
    return column_bytes(i);
  }
  // The same without copying: valid until the next step.
  std::span<const std::uint8_t> blob_view(int i) {
    if (!expect(i, SQLITE_BLOB)) return {};
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
    if (p == nullptr || n == 0) return {};
    return {p, n};
  }
  std::optional<std::span<const std::uint8_t>> opt_blob_view(int i) {
    if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
    return blob_view(i);
  }
  std::optional<Bytes> opt_blob(int i) {
    if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
    return blob(i);
  }
  std::int64_t integer(int i) {
    if (!expect(i, SQLITE_INTEGER)) return 0;
    return sqlite3_column_int64(stmt_, i);
  }
  std::optional<std::int64_t> opt_integer(int i) {
    if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
    return integer(i);
  }
  std::optional<std::string> opt_text(int i) {
    if (sqlite3_column_type(stmt_, i) == SQLITE_NULL) return std::nullopt;
    if (!expect(i, SQLITE_TEXT)) return std::nullopt;
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
  }

  sqlite3_stmt* stmt() const { return stmt_; }

  // The first column that could not be read, as the failure of the operation.
  bool ok() const { return column_error_.empty(); }
  std::unexpected<std::string> error() const { return fail(column_error_); }

 private:
  void check_bind(int rc) {
    if (rc != SQLITE_OK && bind_error_.empty()) bind_error_ = conn_.error();
  }
  bool expect(int i, int type) {
    int actual = sqlite3_column_type(stmt_, i);
    if (actual == type) return true;
    if (column_error_.empty()) {
      column_error_ = fmt::format("column {} is {}, expected {}", sqlite3_column_name(stmt_, i),
                                  storage_class_name(actual), storage_class_name(type));
    }
    return false;
  }
  Bytes column_bytes(int i) {
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
    auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i));
    if (p == nullptr || n == 0) return {};  // an empty BLOB reads back as a null pointer
    return Bytes(p, p + n);
  }

  Connection& conn_;
  sqlite3_stmt* stmt_;
  StmtPtr owned_;
  std::string bind_error_;
  std::string column_error_;
};

inline Result<Query> cached_query(Connection& conn, const char* sql) {
  auto stmt = conn.cached(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  return Result<Query>(std::in_place, conn, *stmt, nullptr);
}

inline Result<Query> fresh_query(Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(std::move(stmt.error()));
  sqlite3_stmt* raw = stmt->get();
  return Result<Query>(std::in_place, conn, raw, std::move(*stmt));
}

// Binds an id and answers whether the delete removed a row.
inline Result<bool> delete_by_ids(Connection& conn, const char* sql, const ItemId& first,
                                  const ItemId* second = nullptr) {
  auto q = cached_query(conn, sql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, first);
  if (second) q->bind_id(2, *second);
  auto changed = q->run();
  if (!changed) return fail(std::move(changed.error()));
  return *changed > 0;
}

// Steps `q` through its rows, calling `read_row` (answering a Status) while one is ready; the first failure of a
// step or of `read_row` ends the walk and is returned.
template <class ReadRow>
Status each_row(Query& q, ReadRow&& read_row) {
  for (;;) {
    auto row = q.step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};
    if (auto done = read_row(); !done) return done;
  }
}

// The integer in the first column of the first row, 0 when there is no row.
inline Result<std::int64_t> first_integer(Query& q) {
  auto row = q.step();
  if (!row) return fail(std::move(row.error()));
  std::int64_t value = *row ? q.integer(0) : 0;
  if (!q.ok()) return q.error();
  return value;
}

inline Status run_status(Query& q) {
  auto changed = q.run();
  if (!changed) return fail(std::move(changed.error()));
  return {};
}

}  // namespace detail

}  // namespace korvalune::vault::store
