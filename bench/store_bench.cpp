// Writing and reading 10,000 items through the vault store, plain and sealed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vault/crypto.hpp"
#include "vault/store.hpp"

namespace {

using namespace korvalune;
using namespace korvalune::vault;

// Writers and readers both run i from 0 to kItems - 1 and rebuild each id from i, so they must
// share this count. With kBodyLen it makes 10,000 x 1,000 bytes, about 10 MB of bodies.
constexpr int kItems = 10'000;
constexpr std::size_t kBodyLen = 1'000;

// make_record seals with this id and consume opens with it; the two must pass the same one.
const model::ItemId kVaultId = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// Derived on the first call and kept for the process, so what one benchmark function seals can be
// opened with the same key throughout. A plain run never calls it.
const crypto::VaultKey& bench_key() {
  static const crypto::VaultKey key = [] {
    const std::string pass = "bench passphrase";
    crypto::Salt salt{};
    auto derived = crypto::derive_key(std::span(reinterpret_cast<const std::uint8_t*>(pass.data()), pass.size()), salt,
                                      crypto::KdfParams{8, 1, 1});  // cheap costs: the KDF is not measured
    if (!derived) std::abort();
    return std::move(*derived);
  }();
  return key;
}

// Spreads i over the first four bytes, lowest first: 258 gives 2, 1, 0, 0. Different i therefore
// give different ids, and a reader can recompute an id instead of keeping a list.
model::ItemId id_at(int i) {
  model::ItemId id{};
  for (int b = 0; b < 4; ++b) id[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
  id[15] = 0xaa;
  return id;
}

// The number in the title makes each item's metadata differ, and its length grows slightly with
// the digits of i.
Bytes meta_at(int i) {
  std::string m =
      "{\"v\":1,\"title\":\"Note " + std::to_string(i) +
      "\",\"parent\":null,\"sort\":0,\"created\":\"2026-12-21T10:00:00Z\",\"updated\":\"2026-12-21T10:00:00Z\"}";
  return Bytes(m.begin(), m.end());
}

// Builds the record in the form the store takes. A plain record has no nonces and gets a copy of
// the shared text; a sealed one carries a separate nonce for metadata and body. header.enc and the
// first field of the body must agree.
store::ItemRecord make_record(int i, const Bytes& text, bool sealed) {
  store::ItemRecord r;
  r.header.id = id_at(i);
  r.header.kind = store::Kind::Note;
  r.header.enc = sealed;
  Bytes meta = meta_at(i);
  if (!sealed) {
    r.header.meta = std::move(meta);
    r.body = store::ItemBody{false, std::nullopt, text};
    return r;
  }
  // Key, vault id, item id, the empty optional and the part constant all have to be repeated in
  // consume. The part constant is what tells the two calls for one item apart.
  auto m = crypto::seal_paired(meta, bench_key(), kVaultId, r.header.id, std::nullopt, crypto::kPartMeta);
  auto b = crypto::seal_paired(text, bench_key(), kVaultId, r.header.id, std::nullopt, crypto::kPartBody);
  if (!m || !b) std::abort();
  r.header.meta_nonce = Bytes(m->nonce.begin(), m->nonce.end());
  r.header.meta = std::move(m->bytes);
  r.body = store::ItemBody{true, Bytes(b->nonce.begin(), b->nonce.end()), std::move(b->bytes)};
  return r;
}

// Owns a fresh directory for one store file and removes it with everything inside. Declare it
// before the store that uses it, so that the store is destroyed first.
class TempVault {
 public:
  TempVault() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvl-store-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, so it needs a writable
    // string, and tmpl holds the real path only afterwards.
    if (!mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
  }
  ~TempVault() { std::filesystem::remove_all(dir_); }
  std::string path() const { return (dir_ / "bench.vault").string(); }

 private:
  std::filesystem::path dir_;
};

// Builds each record (sealing it when asked) and writes all of them in one transaction.
void write_all(store::SqliteStore& s, bool sealed) {
  // One body serves all items, so filling it isn't repeated for each record.
  const Bytes text(kBodyLen, 'x');
  auto written = s.transaction([&](store::TxHandle& tx) -> Status {
    for (int i = 0; i < kItems; ++i) {
      // A failed put leaves the loop at once and hands its error to the transaction; the check
      // below then aborts the run.
      if (auto done = tx.put(make_record(i, text, sealed)); !done) return done;
    }
    return {};
  });
  if (!written) std::abort();
}

// A store in `tmp` holding every benchmark item.
Result<store::SqliteStore> open_filled(const TempVault& tmp, bool sealed) {
  auto s = store::SqliteStore::open(tmp.path());
  // Failures abort here and in write_all, so the result always holds a store and callers use it
  // unchecked.
  if (!s) std::abort();
  write_all(*s, sealed);
  return s;
}

// Opens one item's metadata and body when they are sealed; touches the bytes otherwise.
std::size_t consume(const store::ItemHeader& h, const store::ItemBody& b) {
  // Plain items count stored bytes, sealed ones the opened bytes, so the sum covers metadata and
  // body either way. The nonces are dereferenced below without a test, relying on make_record
  // having set both for a sealed item.
  if (!h.enc) return h.meta.size() + b.bytes.size();
  auto m = crypto::open_paired(h.meta, *h.meta_nonce, bench_key(), kVaultId, h.id, std::nullopt, crypto::kPartMeta);
  auto t = crypto::open_paired(b.bytes, *b.nonce, bench_key(), kVaultId, h.id, std::nullopt, crypto::kPartBody);
  if (!m || !t) std::abort();
  return m->size() + t->size();
}

void BM_WriteItems(benchmark::State& state) {
  const bool sealed = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new directory and store in each iteration, made with the clock stopped, so that every
    // round writes into an empty file instead of meeting the ids of the last one.
    TempVault tmp;
    auto s = store::SqliteStore::open(tmp.path());
    if (!s) std::abort();
    state.ResumeTiming();
    write_all(*s, sealed);
  }
  // Items, not iterations, are the unit: 3 iterations report 30,000 items.
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetLabel(sealed ? "sealed" : "plain");
}

void BM_ReadItemsById(benchmark::State& state) {
  const bool sealed = state.range(0) != 0;
  TempVault tmp;
  // Filling happens before the loop and isn't timed; the loop only reads, so one store serves all
  // iterations.
  auto s = open_filled(tmp, sealed);
  for (auto _ : state) {
    std::size_t total = 0;
    for (int i = 0; i < kItems; ++i) {
      auto h = s->header(id_at(i));
      auto b = s->body(id_at(i));
      // Two levels are checked: the outer one for a failed read, the inner one for an item that
      // isn't there.
      if (!h || !*h || !b || !*b) std::abort();
      total += consume(**h, **b);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetLabel(sealed ? "sealed" : "plain");
}

// The same reads inside one transaction: the file lock is taken once instead of at every statement.
void BM_ReadItemsByIdInTransaction(benchmark::State& state) {
  const bool sealed = state.range(0) != 0;
  TempVault tmp;
  auto s = open_filled(tmp, sealed);
  for (auto _ : state) {
    // The callback's sum comes back through the transaction's result, so an error of the
    // transaction itself shows up in the check after it.
    auto total = s->transaction([&](store::TxHandle& tx) -> Result<std::size_t> {
      std::size_t sum = 0;
      for (int i = 0; i < kItems; ++i) {
        auto h = tx.header(id_at(i));
        auto b = tx.body(id_at(i));
        if (!h || !*h || !b || !*b) std::abort();
        sum += consume(**h, **b);
      }
      return sum;
    });
    if (!total) std::abort();
    benchmark::DoNotOptimize(*total);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetLabel(sealed ? "sealed" : "plain");
}

void BM_ReadItemsOfKind(benchmark::State& state) {
  const bool sealed = state.range(0) != 0;
  TempVault tmp;
  auto s = open_filled(tmp, sealed);
  for (auto _ : state) {
    // One call returns all headers with their bodies, so the whole set is in memory at once,
    // unlike the reads by id.
    auto records = s->records_of_kind(store::Kind::Note);
    // Everything written is a Note, so a count other than kItems means that the read was
    // incomplete.
    if (!records || records->size() != kItems) std::abort();
    std::size_t total = 0;
    for (const auto& [h, b] : *records) total += consume(h, *b);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
  state.SetLabel(sealed ? "sealed" : "plain");
}

// Argument 0 runs a benchmark with plain items, 1 with sealed ones.
BENCHMARK(BM_WriteItems)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadItemsById)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadItemsByIdInTransaction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadItemsOfKind)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
