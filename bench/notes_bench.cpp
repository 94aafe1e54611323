// Reading and saving notes on vaults of 1,000 and 10,000 notes, plaintext and encrypted (cheap key derivation, so
// that opening costs nothing; sealing costs the same as with real costs).
//
// Arguments of every benchmark: {note count, encrypted (0/1)}.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "db/lock.hpp"
#include "app_state/app_state.hpp"
#include "notes/commands.hpp"
#include "notes/create.hpp"
#include "notes/note.hpp"
#include "secret.hpp"
#include "vault/crypto.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace {

using namespace korvalune;
using vault::model::ItemId;
using vault::model::NoteMeta;
using vault::store::Kind;

constexpr std::string_view kPassphrase = "bench passphrase";

template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// About 1.5 KB of Markdown, different per note.
std::string body_for(std::size_t i) {
  std::string text = fmt::format("# Note {}\n\n", i);
  for (int line = 0; line < 20; ++line) {
    text += fmt::format("- item {} of note {}: some words to make a typical line of text\n", line, i);
  }
  return text;
}

// Marks a fresh plaintext vault file as encrypted with the cheapest Argon2id costs; the first open with a passphrase
// then takes that passphrase's key.
void make_cheaply_encrypted(const std::filesystem::path& path) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init");
  vault::crypto::Salt salt{};
  randombytes_buf(salt.data(), salt.size());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) throw std::runtime_error("open");
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "UPDATE vault SET cipher = 1, kdf_salt = ?1, kdf_params = ?2", -1, &stmt, nullptr);
  const std::string params = vault::crypto::kdf_params_to_json({8, 1, 1});
  sqlite3_bind_blob(stmt, 1, salt.data(), static_cast<int>(salt.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 2, params.c_str(), static_cast<int>(params.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (rc != SQLITE_DONE) throw std::runtime_error("mark encrypted");
}

struct BenchVault {
  std::filesystem::path path;
  std::unique_ptr<AppState> state;  // holds the vault as the open vault
  std::vector<ItemId> ids;
  std::vector<std::string> hex;
};

// One vault per (count, encrypted), built on first use and kept for the whole run.
BenchVault& bench_vault(std::size_t count, bool encrypted) {
  static std::map<std::pair<std::size_t, bool>, BenchVault> vaults;
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / fmt::format("kvl-notes-bench-{}", ::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  auto key = std::make_pair(count, encrypted);
  if (auto found = vaults.find(key); found != vaults.end()) return found->second;

  BenchVault bv;
  bv.path = dir / fmt::format("{}-{}.vault", count, encrypted ? "enc" : "plain");
  { auto plain = must(vault::Vault::create(bv.path)); }
  SecretString passphrase(kPassphrase);
  if (encrypted) make_cheaply_encrypted(bv.path);
  auto opened = must(vault::Vault::open(bv.path, encrypted ? &passphrase : nullptr));

  // Ten top-level notes, the rest spread below them.
  std::vector<vault::store::ItemRecord> records;
  for (std::size_t i = 0; i < count; ++i) {
    ItemId id = must(vault::model::generate_id());
    std::optional<std::string> parent;
    if (i >= 10) parent = vault::model::to_hex(bv.ids[i % 10]);
    NoteMeta meta = notes::new_note_meta(fmt::format("Note {}", i), parent, static_cast<std::int64_t>(i), true);
    const std::string text = body_for(i);
    records.push_back(must(opened.record(id, Kind::Note, meta, vault::text_bytes(text))));
    bv.ids.push_back(id);
    bv.hex.push_back(vault::model::to_hex(id));
  }
  must(opened.store().put_batch(records));
  bv.state = std::make_unique<AppState>(dir);
  (*must(db::lock(bv.state->vault, "vault"))).emplace(std::move(opened));
  return vaults.emplace(key, std::move(bv)).first->second;
}

// The commands as the page calls them: under the lock "vault", through the application state.
void BM_ListAllNotes(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    auto notes = must(notes::get_all_notes(*bv.state));
    benchmark::DoNotOptimize(notes.data());
  }
}

// The list and its JSON text, which is what the page receives.
void BM_ListAllNotesAsJson(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    auto notes = must(notes::get_all_notes(*bv.state));
    std::string json = notes::to_json_text(notes);
    benchmark::DoNotOptimize(json.data());
  }
}

void BM_ReadOneNote(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  const std::string& id = bv.hex[bv.hex.size() / 2];
  for (auto _ : state) {
    auto note = must(notes::get_note(*bv.state, id));
    benchmark::DoNotOptimize(note);
  }
}

void BM_UnchangedSave(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  const std::size_t i = bv.ids.size() / 3;
  const std::string title = fmt::format("Note {}", i);
  const std::string text = body_for(i);
  for (auto _ : state) {
    bool taken = must(notes::update_note(*bv.state, bv.hex[i], title, text));
    benchmark::DoNotOptimize(taken);
  }
}

// A changed save once the note has had its automatic checkpoint: the usual save while typing.
void BM_ChangedSave(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  const std::size_t i = bv.ids.size() / 4;
  const std::string title = fmt::format("Note {}", i);
  const std::string texts[2] = {body_for(i) + "edit A\n", body_for(i) + "edit B\n"};
  must(notes::update_note(*bv.state, bv.hex[i], title, texts[1]));  // takes the checkpoint
  std::size_t round = 0;
  for (auto _ : state) {
    bool taken = must(notes::update_note(*bv.state, bv.hex[i], title, texts[round++ % 2]));
    benchmark::DoNotOptimize(taken);
  }
}

// The first changed save of a note after the vault was opened: it also loads every note's metadata for the
// breadcrumb and writes the automatic checkpoint. (The set is emptied before each round, outside the timing.)
void BM_ChangedSaveWithCheckpoint(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  const std::size_t i = bv.ids.size() - 1;  // a note with a parent
  const std::string title = fmt::format("Note {}", i);
  const std::string texts[2] = {body_for(i) + "edit A\n", body_for(i) + "edit B\n"};
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (*must(db::lock(bv.state->auto_checkpointed, "automatic-checkpoint"))).clear();
    state.ResumeTiming();
    bool taken = must(notes::update_note(*bv.state, bv.hex[i], title, texts[round++ % 2]));
    benchmark::DoNotOptimize(taken);
  }
}

void BM_CreateNote(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    auto id = must(notes::create_note(*bv.state, "New note", bv.hex[0], std::nullopt));
    benchmark::DoNotOptimize(id.data());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (long count : {1000L, 10000L}) {
    for (long encrypted : {0L, 1L}) b->Args({count, encrypted});
  }
  b->ArgNames({"notes", "enc"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_ListAllNotes)->Apply(Sizes);
BENCHMARK(BM_ListAllNotesAsJson)->Apply(Sizes);
BENCHMARK(BM_ReadOneNote)->Apply(Sizes);
BENCHMARK(BM_UnchangedSave)->Apply(Sizes);
BENCHMARK(BM_ChangedSave)->Apply(Sizes);
BENCHMARK(BM_ChangedSaveWithCheckpoint)->Apply(Sizes);
BENCHMARK(BM_CreateNote)->Apply(Sizes);

}  // namespace
