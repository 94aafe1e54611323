// What the note benchmarks share: a result that must hold, note texts of a typical size, and the floor under reading
// every note (SQLite and libsodium alone).
#pragma once

#include <fmt/format.h>
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "result.hpp"
#include "vault/crypto.hpp"
#include "vault/model.hpp"

namespace korvalune::bench {

// The value of a result that must hold; a failure ends the benchmark.
template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// About 2 KB of Markdown, different per note.
inline std::string body_for(std::size_t i) {
  std::string text = fmt::format("# Note {}\n\n", i);
  for (int line = 0; line < 28; ++line) {
    text += fmt::format("- item {} of note {}: some words to make a typical line of text\n", line, i);
  }
  return text;
}

// Every note row of the vault file open in `db` read with SQLite and both parts opened with libsodium (under `key`;
// copied when there is none), nothing else; gives the bytes opened. Each opened value goes into `kept` when given
// (a buffer of its own, kept until the caller drops them), else into one reused buffer.
inline std::size_t open_every_note_row(sqlite3* db, const vault::crypto::VaultKey* key,
                                       const vault::model::ItemId& vault_id,
                                       std::vector<std::vector<std::uint8_t>>* kept) {
  std::vector<std::uint8_t> plain;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, meta_nonce, meta, body_nonce, body FROM items WHERE kind = 1", -1, &stmt,
                     nullptr);
  std::size_t total = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* id = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 0));
    for (int part : {0, 1}) {
      const auto* nonce = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 1 + 2 * part));
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 2 + 2 * part));
      const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, 2 + 2 * part));
      std::vector<std::uint8_t>& into = kept != nullptr ? kept->emplace_back() : plain;
      if (into.size() < n) into.resize(n);
      if (key == nullptr) {
        std::copy(bytes, bytes + n, into.begin());
        total += n;
        continue;
      }
      std::uint8_t ad[33];
      std::copy(vault_id.begin(), vault_id.end(), ad);
      std::copy(id, id + 16, ad + 16);
      ad[32] = static_cast<std::uint8_t>(part);
      unsigned long long out = 0;
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(into.data(), &out, nullptr, bytes, n, ad, sizeof ad, nonce,
                                                     key->bytes().data()) != 0) {
        throw std::runtime_error("open failed");
      }
      total += out;
    }
  }
  sqlite3_finalize(stmt);
  return total;
}

}  // namespace korvalune::bench
