// How the note commands scale with the size of the vault: vaults of 1,000, 10,000 and 100,000 notes of about 2 KB
// (ten top-level notes, the rest spread evenly below them), plaintext and encrypted with the standard key-derivation
// costs, built directly through the store in one transaction. Each command runs as the page calls it: through the
// application state, under the lock "vault"; the list includes writing its JSON answer.
//
// Beside the commands, the same run measures:
//   Raw          reading every note row (metadata and body) with SQLite alone and opening both with libsodium
//                alone into one reused buffer: the floor under the list
//   RawKept      the same, each row's opened metadata and body kept in buffers of their own until the pass ends, as
//                a list must keep every text until its answer is written
//   IndexFill    the note index's first use (every note's metadata opened and parsed once per opened vault)
//   DeriveKey    the key derivation alone, the floor under unlocking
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

#include "app_state/app_state.hpp"
#include "note_bodies.hpp"
#include "db/lock.hpp"
#include "history/commands.hpp"
#include "notes/commands.hpp"
#include "notes/commands2.hpp"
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

constexpr std::string_view kPassphrase = "scaling bench passphrase";
constexpr std::size_t kTopLevel = 10;

using bench::body_for;
using bench::must;

struct BenchVault {
  std::filesystem::path path;
  std::unique_ptr<AppState> state;  // holds the vault as the open vault
  std::vector<ItemId> ids;
  std::vector<std::string> hex;
};

std::filesystem::path bench_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / fmt::format("kvl-scaling-bench-{}", ::getpid());
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// One vault per (count, encrypted), built on first use and kept for the whole run.
BenchVault& bench_vault(std::size_t count, bool encrypted) {
  static std::map<std::pair<std::size_t, bool>, BenchVault> vaults;
  auto key = std::make_pair(count, encrypted);
  if (auto found = vaults.find(key); found != vaults.end()) return found->second;

  BenchVault bv;
  bv.path = bench_dir() / fmt::format("{}-{}.vault", count, encrypted ? "enc" : "plain");
  SecretString passphrase(kPassphrase);
  auto made = must(vault::Vault::create(bv.path, encrypted ? &passphrase : nullptr));
  for (std::size_t i = 0; i < count; ++i) {
    bv.ids.push_back(must(vault::model::generate_id()));
    bv.hex.push_back(vault::model::to_hex(bv.ids.back()));
  }
  must(made.store().transaction([&](vault::store::TxHandle& tx) -> Status {
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<std::string> parent;
      if (i >= kTopLevel) parent = bv.hex[i % kTopLevel];
      NoteMeta meta = notes::new_note_meta(fmt::format("Note {}", i), parent, static_cast<std::int64_t>(i), true);
      const std::string text = body_for(i);
      auto record = made.record(bv.ids[i], Kind::Note, meta, vault::text_bytes(text));
      if (!record) return fail(std::move(record.error()));
      if (auto put = tx.put(*record); !put) return put;
    }
    return {};
  }));
  // The note index is filled once here, outside every timing (its first use is measured by BM_IndexFill).
  (void)must(notes::note_tree(made));
  bv.state = std::make_unique<AppState>(bench_dir());
  (*must(db::lock(bv.state->vault, "vault"))).emplace(std::move(made));
  return vaults.emplace(key, std::move(bv)).first->second;
}

template <class F>
auto on_vault(BenchVault& bv, F&& f) {
  auto guard = must(db::lock(bv.state->vault, "vault"));
  return f(**guard);
}

void BM_GetAllNotes(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    auto notes = must(notes::get_all_notes(*bv.state));
    std::string json = notes::to_json_text(notes);
    benchmark::DoNotOptimize(json.data());
  }
}

// Every note row read with SQLite and both parts opened with libsodium, nothing else; `keep` keeps every opened
// value in a buffer of its own until the pass ends.
void raw_read(benchmark::State& state, bool keep) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  const bool encrypted = state.range(1) != 0;
  on_vault(bv, [&](vault::Vault& v) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(bv.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      throw std::runtime_error("open");
    }
    const auto* key = v.key();
    const ItemId vault_id = v.vault_id();
    for (auto _ : state) {
      std::vector<std::vector<std::uint8_t>> kept;
      benchmark::DoNotOptimize(
          bench::open_every_note_row(db, encrypted ? key : nullptr, vault_id, keep ? &kept : nullptr));
    }
    sqlite3_close(db);
  });
}

void BM_Raw(benchmark::State& state) { raw_read(state, false); }
void BM_RawKept(benchmark::State& state) { raw_read(state, true); }

void BM_GetNote(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  const std::string& id = bv.hex[bv.hex.size() / 2];
  for (auto _ : state) {
    auto note = must(notes::get_note(*bv.state, id));
    benchmark::DoNotOptimize(note);
  }
}

void BM_IndexFill(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  on_vault(bv, [&](vault::Vault& v) {
    for (auto _ : state) {
      v.note_index().invalidate();
      benchmark::DoNotOptimize(must(notes::note_tree(v)));
    }
  });
}

void BM_CreateNote(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    auto id = must(notes::create_note(*bv.state, "New note", bv.hex[1], std::nullopt));
    benchmark::DoNotOptimize(id.data());
  }
}

// The first changed save of a note after the vault was opened: it takes the automatic checkpoint, with the note's
// breadcrumb. (The set is emptied before each round, outside the timing.)
void BM_FirstChangedSave(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  const std::size_t i = bv.ids.size() - 1;  // a note with a parent
  const std::string title = fmt::format("Note {}", i);
  static std::size_t round = 0;  // a new text in every round of every run
  for (auto _ : state) {
    state.PauseTiming();
    (*must(db::lock(bv.state->auto_checkpointed, "automatic-checkpoint"))).clear();
    const std::string text = fmt::format("{}edit {}\n", body_for(i), round++);
    state.ResumeTiming();
    bool taken = must(notes::update_note(*bv.state, bv.hex[i], title, text));
    if (!taken) throw std::runtime_error("no checkpoint");
  }
}

// A changed save once the note has had its checkpoint: the usual save while typing.
void BM_RepeatChangedSave(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  const std::size_t i = bv.ids.size() / 4;
  const std::string title = fmt::format("Note {}", i);
  const std::string texts[2] = {body_for(i) + "edit A\n", body_for(i) + "edit B\n"};
  must(notes::update_note(*bv.state, bv.hex[i], title, texts[1]));
  std::size_t round = 0;
  for (auto _ : state) {
    bool taken = must(notes::update_note(*bv.state, bv.hex[i], title, texts[round++ % 2]));
    benchmark::DoNotOptimize(taken);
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

// A leaf note moved to the end of another top-level note's children, back and forth (past every sort order that
// the other benchmarks give, so that no sibling is shifted).
void BM_Move(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  const std::string& moved = bv.hex[bv.ids.size() / 2];
  const std::int64_t last = std::int64_t{1} << 40;
  std::size_t round = 0;
  for (auto _ : state) {
    const std::string& parent = bv.hex[round % 2];
    must(notes::move_note(*bv.state, moved, parent, last + static_cast<std::int64_t>(round++)));
  }
}

void BM_Snapshot(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  const std::string& note = bv.hex[bv.ids.size() - 2];
  for (auto _ : state) {
    auto id = must(history::create_note_snapshot(*bv.state, note));
    benchmark::DoNotOptimize(id.data());
  }
}

// Opening the vault file with its passphrase (encrypted) or without (plaintext), as unlocking and switching do.
void BM_Unlock(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  SecretString passphrase(kPassphrase);
  for (auto _ : state) {
    auto opened = must(vault::Vault::open(bv.path, state.range(1) != 0 ? &passphrase : nullptr));
    benchmark::DoNotOptimize(opened.encrypted());
  }
}

void BM_DeriveKey(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0), state.range(1) != 0);
  const vault::VaultHeader header = on_vault(bv, [](vault::Vault& v) { return v.header(); });
  if (!header.kdf_salt) {
    state.SkipWithError("plaintext vault");
    return;
  }
  SecretString passphrase(kPassphrase);
  for (auto _ : state) {
    auto key = must(vault::crypto::derive_key(passphrase, *header.kdf_salt, *header.kdf_params));
    benchmark::DoNotOptimize(key.bytes().data());
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (long count : {1000L, 10000L, 100000L}) {
    for (long encrypted : {0L, 1L}) b->Args({count, encrypted});
  }
  b->ArgNames({"notes", "enc"})->Unit(benchmark::kMillisecond);
}

void EncryptedSizes(benchmark::internal::Benchmark* b) {
  for (long count : {1000L, 10000L, 100000L}) b->Args({count, 1});
  b->ArgNames({"notes", "enc"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Raw)->Apply(Sizes);
BENCHMARK(BM_RawKept)->Apply(Sizes);
BENCHMARK(BM_GetAllNotes)->Apply(Sizes);
BENCHMARK(BM_GetNote)->Apply(Sizes);
BENCHMARK(BM_IndexFill)->Apply(Sizes);
BENCHMARK(BM_CreateNote)->Apply(Sizes);
BENCHMARK(BM_FirstChangedSave)->Apply(Sizes);
BENCHMARK(BM_RepeatChangedSave)->Apply(Sizes);
BENCHMARK(BM_UnchangedSave)->Apply(Sizes);
BENCHMARK(BM_Move)->Apply(Sizes);
BENCHMARK(BM_Snapshot)->Apply(Sizes);
BENCHMARK(BM_Unlock)->Apply(Sizes);
BENCHMARK(BM_DeriveKey)->Apply(EncryptedSizes);

}  // namespace
