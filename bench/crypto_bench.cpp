// Sealing and opening values, and one key derivation at the standard costs.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "vault/crypto.hpp"

namespace {

using namespace korvalune;
using namespace korvalune::vault::crypto;

// The function-local static derives the key on the first call only, and later calls return the
// same object to both the seal and open benchmarks. If derivation fails, the throw leaves the
// static uninitialised.
const VaultKey& bench_key() {
  static const VaultKey key = [] {
    const Bytes pass = {'b', 'e', 'n', 'c', 'h'};
    auto k = derive_key(pass, Salt{}, KdfParams{64, 1, 1});
    if (!k) throw std::runtime_error(k.error());
    return std::move(*k);
  }();
  return key;
}

const vault::model::ItemId kVaultId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const vault::model::ItemId kRecordId = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

void BM_SealBody(benchmark::State& state) {
  const Bytes value(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    auto sealed = seal_paired(value, bench_key(), kVaultId, kRecordId, std::nullopt, kPartBody);
    benchmark::DoNotOptimize(sealed);
  }
  // Plaintext bytes only: with the 1024 argument, 1000 iterations count as 1,024,000 bytes, from
  // which the library reports throughput.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SealBody)->Arg(1024)->Arg(64 * 1024);

void BM_OpenBody(benchmark::State& state) {
  const Bytes value(static_cast<std::size_t>(state.range(0)), 0x5A);
  // Sealed once before the loop, so that only opening is timed.
  auto sealed = seal_paired(value, bench_key(), kVaultId, kRecordId, std::nullopt, kPartBody);
  if (!sealed) {
    state.SkipWithError(sealed.error().c_str());
    // Must leave here, since the loop dereferences `sealed`, which holds no value after a failure.
    return;
  }
  for (auto _ : state) {
    // Key, ids, optional argument and part repeat those of the seal call; change them together.
    auto opened = open_paired(sealed->bytes, sealed->nonce, bench_key(), kVaultId, kRecordId, std::nullopt, kPartBody);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenBody)->Arg(1024)->Arg(64 * 1024);

void BM_DeriveKeyStandard(benchmark::State& state) {
  const Bytes pass = {'c', 'o', 'r', 'r', 'e', 'c', 't', ' ', 'h', 'o', 'r', 's', 'e'};
  const Salt salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (auto _ : state) {
    auto key = derive_key(pass, salt, kdf_params_for_tier(std::nullopt));
    benchmark::DoNotOptimize(key);
  }
}
// The fixed count replaces the library's own search for an iteration count, so a run costs three
// timed derivations.
BENCHMARK(BM_DeriveKeyStandard)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
