#include "notes/tombstones.hpp"

#include <algorithm>

namespace korvalune::notes {

Result<std::uint64_t> write_tombstones(vault::store::VaultStore& tx, std::span<const vault::model::ItemId> items,
                                       vault::store::Kind kind) {
  if (items.empty()) return std::uint64_t{0};
  const std::uint64_t clock = vault::model::now_nanos();
  auto largest = tx.max_tombstone_seq();
  if (!largest) return fail(std::move(largest.error()));
  std::uint64_t seq = clock;
  if (largest->has_value() && **largest >= 0) {
    seq = std::max(static_cast<std::uint64_t>(**largest) + 1, clock);
  }
  const std::uint64_t first = seq;
  for (const auto& item : items) {
    if (auto put = tx.put_tombstone({item, kind, seq}); !put) return fail(std::move(put.error()));
    ++seq;
  }
  return first;
}

}  // namespace korvalune::notes
