/*
 * Numbers a batch of deletions from one starting point and stores a tombstone for each, stopping
 * at the first failure.
 */
#include "notes/tombstones.hpp"

#include "sync/records/state.hpp"

namespace korvalune::notes {

Result<std::uint64_t> write_tombstones(vault::store::VaultStore& tx, std::span<const vault::model::ItemId> items,
                                       vault::store::Kind kind) {
  if (items.empty()) return std::uint64_t{0};
  // Asked once, then counted on locally: three items starting at 100 get 100, 101 and 102.
  auto first = sync::state::next_tombstone_seq(tx);
  if (!first) return fail(std::move(first.error()));
  std::uint64_t seq = *first;
  for (const auto& item : items) {
    if (auto put = tx.put_tombstone({item, kind, seq}); !put) return fail(std::move(put.error()));
    ++seq;
  }
  return *first;
}

}  // namespace korvalune::notes
