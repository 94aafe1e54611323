// One reconciliation exchange; the order of the swaps is stated in exchange.hpp.
#include "sync/reconcile/exchange.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "blobs/sweep.hpp"
#include "sync/reconcile/apply_items.hpp"
#include "sync/reconcile/apply_notes.hpp"
#include "sync/reconcile/choose.hpp"

namespace korvalune::sync::reconcile {

namespace {

using vault::model::from_hex;
using vault::model::ItemId;

template <class T>
std::unexpected<ReconcileError> local(Result<T>& r) {
  return std::unexpected(ReconcileError::local(std::move(r.error())));
}

// The message as the kind this step expects, or the Protocol error naming what came instead.
template <class T>
ReconcileResult<T> expect(Message&& m, std::string_view name) {
  if (auto* got = std::get_if<T>(&m)) {
    return std::move(*got);
  }
  return std::unexpected(ReconcileError::protocol(fmt::format("expected {}, got {}", name, debug_text(m))));
}

template <class T>
std::unexpected<std::string> pass(Result<T>& r) {
  return std::unexpected(std::move(r.error()));
}

// Runs `apply` (which writes item after item, each in a transaction of its own) inside one transaction, so that the
// items share one commit: each item's own transaction becomes a savepoint, and a failing item undoes only its own
// writes. What was applied before a failure is committed, and the failure is returned after that.
template <class Apply>
Status in_one_commit(vault::Vault& vault, Apply apply) {
  Status failure;
  auto committed = vault.store().nesting_transaction([&](vault::store::TxHandle&) -> Status {
    failure = apply();
    return {};
  });
  if (!committed) {
    return committed;
  }
  return failure;
}

// The received Sends of one exchange are applied in one transaction, committed once per kItemsPerCommit items and at
// the end of the Send phase: each item's own transaction is a savepoint in it, so an item that fails undoes only
// itself, and what was applied before a failure is committed before the failure ends the exchange (also when the
// exchange ends in between, when the object goes). A crash loses at most the uncommitted items, which the next
// exchange sends again: the peer keeps the bases of what it sent until this side's Fetch, which follows the last
// commit, and the peer's record is written only at the end. A commit costs about three disk syncs (journal and
// file), so they are few: 8,192 ordinary notes are a few megabytes.
constexpr std::size_t kItemsPerCommit = 8192;

class SharedCommit {
 public:
  explicit SharedCommit(vault::Vault& vault) : vault_(vault) {}
  SharedCommit(const SharedCommit&) = delete;
  SharedCommit& operator=(const SharedCommit&) = delete;
  ~SharedCommit() { (void)close(); }

  template <class Apply>
  Status apply(std::size_t items, Apply apply) {
    if (!open_) {
      if (auto begun = vault_.store().begin_nesting(); !begun) {
        return begun;
      }
      open_ = true;
    }
    Status failure = apply();
    items_ += items;
    if (!failure || items_ >= kItemsPerCommit) {
      if (auto closed = close(); !closed) {
        return closed;
      }
    }
    return failure;
  }

  Status close() {
    if (!open_) {
      return {};
    }
    open_ = false;
    items_ = 0;
    return vault_.store().end_nesting();
  }

 private:
  vault::Vault& vault_;
  bool open_ = false;
  std::size_t items_ = 0;
};

// For the time of an exchange the vault's connection works more in memory, and the settings it had come back at the
// end (a lower cache limit frees the pages above it); a setting that cannot be read or changed stays as it is.
//   - The page cache may grow to kExchangeCacheKib: a first sync reads every note twice (for the offer, then for the
//     Sends) or writes as many, and with SQLite's default cache of 2 MiB most of those reads go to the file again.
//   - Temporary files are kept in memory: the journal that can undo the savepoint of a run of received notes passes
//     SQLite's in-memory limit of 64 KiB after a few notes, and was otherwise written to a file page by page. It
//     holds only pages that the run changes, a few hundred KiB.
constexpr std::int64_t kExchangeCacheKib = 32768;
constexpr std::int64_t kTempStoreMemory = 2;

class ExchangeSettings {
 public:
  explicit ExchangeSettings(vault::Vault& vault) : vault_(vault) {
    auto& store = vault_.store();
    if (auto size = store.cache_size(); size && store.set_cache_size(-kExchangeCacheKib)) {
      cache_size_ = *size;
    }
    if (auto where = store.temp_store(); where && store.set_temp_store(kTempStoreMemory)) {
      temp_store_ = *where;
    }
  }
  ExchangeSettings(const ExchangeSettings&) = delete;
  ExchangeSettings& operator=(const ExchangeSettings&) = delete;
  ~ExchangeSettings() {
    auto& store = vault_.store();
    if (cache_size_) {
      (void)store.set_cache_size(*cache_size_);
    }
    if (temp_store_) {
      (void)store.set_temp_store(*temp_store_);
    }
  }

 private:
  vault::Vault& vault_;
  std::optional<std::int64_t> cache_size_;
  std::optional<std::int64_t> temp_store_;
};

Result<std::uint64_t> largest_tombstone(vault::Vault& vault) {
  auto max = vault.store().max_tombstone_seq();
  if (!max) {
    return std::unexpected(std::move(max.error()));
  }
  return max->has_value() && **max > 0 ? static_cast<std::uint64_t>(**max) : 0;
}

// The notes of a Send that the peer does not hold (it did not offer them) and that this device was never told the
// peer stored carry the empty text as their base (a note made here gets it). The peer may store what goes out now
// and the exchange end before this device hears of it: so, before it goes out, that version becomes their base, the
// one a later merge starts from. Answers the base rows to write (none for most Sends).
Result<std::vector<vault::store::SyncBaseRow>> bases_of_what_goes_out(
    vault::Vault& vault, const state::DeviceId& peer, std::span<const NoteBody> notes,
    const std::unordered_set<std::string_view>& they_hold) {
  std::vector<ItemId> ids;
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (they_hold.contains(notes[i].id)) {
      continue;
    }
    auto id = from_hex(notes[i].id);
    if (!id) {
      return pass(id);
    }
    ids.push_back(*id);
    at.push_back(i);
  }
  auto based = vault.store().with_sync_base(peer, ids);
  if (!based) {
    return pass(based);
  }
  std::sort(based->begin(), based->end());
  std::vector<vault::store::SyncBaseRow> rows;
  for (std::size_t j = 0; j < ids.size(); ++j) {
    if (!std::binary_search(based->begin(), based->end(), ids[j])) {
      continue;
    }
    auto base = state::base(vault, ids[j], peer);
    if (!base) {
      return pass(base);
    }
    if (!*base || !(*base)->title.empty() || !(*base)->content.empty()) {
      continue;
    }
    const NoteBody& note = notes[at[j]];
    auto row = vault.sync_base_record(ids[j], peer, state::BaseRecord{1, note.title, note.content});
    if (!row) {
      return pass(row);
    }
    rows.push_back(std::move(*row));
  }
  return rows;
}

// Forgets the base of every offered note on which the two sides agree now (see step 9 of exchange).
Status forget_agreed_bases(vault::Vault& vault, const state::DeviceId& peer, std::span<const std::string> offered_ids,
                           const OfferedHashes& offered, const OfferList& theirs, const std::set<std::string>& unsettled,
                           const Applying& applying) {
  // Only the notes that have a base for the peer are looked at: after a first sync that is few of them.
  auto based = vault.store().sync_base_notes_for_peer(peer);
  if (!based) {
    return pass(based);
  }
  std::sort(based->begin(), based->end());
  std::vector<ItemId> candidates;
  for (const auto& text : offered_ids) {
    if (unsettled.contains(text)) {
      continue;
    }
    auto id = from_hex(text);
    if (!id) {
      return pass(id);
    }
    if (std::binary_search(based->begin(), based->end(), *id) && !applying.kept.contains(*id)) {
      candidates.push_back(*id);
    }
  }
  if (candidates.empty()) {
    return {};
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  // The peer's offered hash of each candidate (none when the peer did not offer it).
  std::map<ItemId, std::string_view> their_hash;
  for (const auto& [text, hash] : theirs) {
    if (auto id = from_hex(text); id && std::binary_search(candidates.begin(), candidates.end(), *id)) {
      their_hash.insert_or_assign(*id, hash);
    }
  }
  auto now = current_sync_hashes(vault, candidates);
  if (!now) {
    return pass(now);
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const auto ours = offered.find(candidates[i]);
    if (ours == offered.end()) {
      continue;
    }
    const bool unchanged_here = (*now)[i] && *(*now)[i] == ours->second;
    const auto theirs_at = their_hash.find(candidates[i]);
    const bool same_there = theirs_at == their_hash.end() || theirs_at->second == ours->second;
    if ((*now)[i] && !(unchanged_here && same_there)) {
      continue;
    }
    if (auto forgot = state::forget_base(vault, candidates[i], peer); !forgot) {
      return pass(forgot);
    }
  }
  return {};
}

}  // namespace

asio::awaitable<ReconcileResult<ExchangeOutcome>> exchange(vault::Vault& vault, link::PeerLink& link,
                                                           state::DeviceId peer,
                                                           std::optional<std::uint16_t> sync_port, bool speaks_first,
                                                           ProgressReporter progress) {
  ExchangeOutcome outcome;
  const ExchangeSettings settings(vault);
  auto report = [&](const Progress& p) {
    if (progress) {
      progress(p);
    }
  };

  // 1. The peer's record.
  auto record = state::peer(vault, peer);
  if (!record) {
    co_return local(record);
  }
  if (!*record) {
    co_return std::unexpected(ReconcileError::protocol(std::string(kNotPairedWithUs)));
  }
  const state::PeerRecord first_record = **record;
  const bool first_sync = !first_record.last_reconciled.has_value();

  // 2. Offer.
  TextLengths offered_lengths;
  OfferedHashes offered_hashes;
  auto offered = offer(vault, peer, first_sync, &offered_lengths, &offered_hashes);
  if (!offered) {
    co_return local(offered);
  }
  std::vector<std::string> offered_ids;
  for (const auto& [id, hash] : *offered) {
    offered_ids.push_back(id);
  }
  Offer mine;
  mine.notes = std::move(*offered);
  mine.applied_watermark = first_record.applied_watermark;
  mine.applied_snapshot_seq = first_record.applied_snapshot_seq;
  mine.sync_port = sync_port;
  mine.first_sync = first_sync;
  // Every message goes to trade as a named value: a temporary inside a co_await is not safe with GCC 12.
  Message message = std::move(mine);
  auto heard = co_await trade(link, message, speaks_first);
  if (!heard) {
    co_return std::unexpected(std::move(heard.error()));
  }
  auto their_offer = expect<Offer>(std::move(*heard), "Offer");
  if (!their_offer) {
    co_return std::unexpected(std::move(their_offer.error()));
  }
  outcome.sync_port = their_offer->sync_port;

  // 3. Want. Whether the peer offers every note it holds is its own first sync, not this side's: an exchange cut off
  // after one side wrote its record leaves the other side in a first sync.
  auto want = wanted(vault, their_offer->notes, their_offer->first_sync, their_offer->applied_watermark);
  if (!want) {
    co_return local(want);
  }
  const std::size_t wanted_here = want->size();
  message = Want{kProtocolVersion, std::move(*want)};
  heard = co_await trade(link, message, speaks_first);
  if (!heard) {
    co_return std::unexpected(std::move(heard.error()));
  }
  auto their_want = expect<Want>(std::move(*heard), "Want");
  if (!their_want) {
    co_return std::unexpected(std::move(their_want.error()));
  }

  // 4-6. The first report, the mark before, the queues.
  Progress notes_progress{"notes", 0, wanted_here, 0, their_want->ids.size()};
  report(notes_progress);
  auto before = largest_tombstone(vault);
  if (!before) {
    co_return local(before);
  }
  auto note_queue = note_outbox(vault, their_want->ids, &offered_lengths, &offered_hashes);
  if (!note_queue) {
    co_return local(note_queue);
  }
  outcome.sent = note_queue->size();
  auto snapshot_queue = snapshot_outbox(vault, their_offer->applied_snapshot_seq);
  if (!snapshot_queue) {
    co_return local(snapshot_queue);
  }
  auto deletions = deletions_for(vault, their_offer->applied_watermark);
  if (!deletions) {
    co_return local(deletions);
  }
  auto catalogue = catalogue_for(vault);
  if (!catalogue) {
    co_return local(catalogue);
  }

  // 7. Send swaps.
  std::uint64_t highest_deletion = 0, highest_snapshot = 0;
  std::set<std::string> received_images;  // the images the received notes refer to
  std::set<std::string> unsettled;
  std::unordered_set<std::string_view> they_hold;
  they_hold.reserve(their_offer->notes.size());
  for (const auto& [id, hash] : their_offer->notes) {
    they_hold.insert(id);
  }
  Applying applying;
  for (const auto& [id, hash] : offered_hashes) {
    applying.offered.insert(id);
  }
  for (const auto& text : their_want->ids) {
    if (auto id = from_hex(text)) {
      applying.taken_back.insert(*id);
    }
  }
  SharedCommit shared(vault);
  bool sweep = false;
  for (bool first_send = true;; first_send = false) {
    Send send;
    auto notes = note_queue->next_batch();
    if (!notes) {
      co_return local(notes);
    }
    auto snapshots = snapshot_queue->next_batch();
    if (!snapshots) {
      co_return local(snapshots);
    }
    send.notes = std::move(*notes);
    send.snapshots = std::move(*snapshots);
    if (first_send) {
      send.deletions = std::move(*deletions);
      send.catalogue = std::move(*catalogue);
    }
    send.more = !note_queue->empty() || !snapshot_queue->empty();
    // Those bases are written for good before the Send goes out (with what was applied so far).
    auto bases = bases_of_what_goes_out(vault, peer, send.notes, they_hold);
    if (!bases) {
      co_return local(bases);
    }
    if (!bases->empty()) {
      auto written = shared.apply(0, [&]() -> Status {
        for (const auto& row : *bases) {
          if (auto put = vault.store().put_sync_base(row); !put) {
            return put;
          }
        }
        return {};
      });
      if (auto closed = written ? shared.close() : written; !closed) {
        co_return local(closed);
      }
    }
    const std::size_t sent_now = send.notes.size();
    const bool more_here = send.more;
    message = std::move(send);
    heard = co_await trade(link, message, speaks_first);
    if (!heard) {
      co_return std::unexpected(std::move(heard.error()));
    }
    auto theirs = expect<Send>(std::move(*heard), "Send");
    if (!theirs) {
      co_return std::unexpected(std::move(theirs.error()));
    }
    const std::size_t items = theirs->deletions.size() + theirs->catalogue.size() + theirs->notes.size() +
                              theirs->snapshots.size();
    auto applied = shared.apply(items, [&]() -> Status {
      auto deleted = apply_deletions(vault, peer, theirs->deletions, outcome, sweep, &applying, theirs->snapshots);
      if (!deleted) {
        return pass(deleted);
      }
      highest_deletion = std::max(highest_deletion, *deleted);
      if (auto done = apply_catalogue(vault, theirs->catalogue, outcome); !done) {
        return done;
      }
      auto kept = apply_received_notes(vault, peer, theirs->notes, first_sync, outcome, applying);
      if (!kept) {
        return pass(kept);
      }
      unsettled.insert(kept->begin(), kept->end());
      auto snapshot_seq = apply_snapshots(vault, theirs->snapshots, outcome);
      if (!snapshot_seq) {
        return pass(snapshot_seq);
      }
      highest_snapshot = std::max(highest_snapshot, *snapshot_seq);
      return {};
    });
    if (!applied) {
      co_return local(applied);
    }
    notes_progress.received += theirs->notes.size();
    notes_progress.sent += sent_now;
    report(notes_progress);
    for (const auto& note : theirs->notes) {
      add_blob_ids(note, received_images);
    }
    if (!more_here && !theirs->more) {
      break;
    }
  }
  // Moves that would have made a cycle when they came are decided once all notes are in.
  if (auto settled = shared.apply(0, [&] { return settle_moves(vault, applying.later, outcome); }); !settled) {
    co_return local(settled);
  }
  if (auto closed = shared.close(); !closed) {
    co_return local(closed);
  }
  // Images that deleted snapshots referred to go once, after all Sends.
  if (sweep) {
    if (auto swept = blobs::gc_all_blobs(vault); !swept) {
      co_return local(swept);
    }
  }

  // 8. The mark after.
  auto after = largest_tombstone(vault);
  if (!after) {
    co_return local(after);
  }

  // 10-12. Fetch and the image swaps.
  auto missing = missing_blobs(vault, std::move(received_images));
  if (!missing) {
    co_return local(missing);
  }
  const std::size_t fetching = missing->size();
  message = Fetch{kProtocolVersion, std::move(*missing)};
  heard = co_await trade(link, message, speaks_first);
  if (!heard) {
    co_return std::unexpected(std::move(heard.error()));
  }
  auto their_fetch = expect<Fetch>(std::move(*heard), "Fetch");
  if (!their_fetch) {
    co_return std::unexpected(std::move(their_fetch.error()));
  }

  // 9. The bases of the offered notes go once the peer has committed everything this side sent it: each side
  // commits what it applied of the other's Sends before it says its Fetch, so the peer's Fetch is that word. A base
  // stays where the two sides may still hold different versions of the note, so that the next exchange offers it
  // again and merges against it: this side's note is no longer the version it offered, or the peer offered another.
  auto forgotten = in_one_commit(vault, [&]() -> Status {
    return forget_agreed_bases(vault, peer, offered_ids, offered_hashes, their_offer->notes, unsettled, applying);
  });
  if (!forgotten) {
    co_return local(forgotten);
  }
  Progress images_progress{"images", 0, fetching, 0, their_fetch->blobs.size()};
  const bool report_images = fetching != 0 || !their_fetch->blobs.empty();
  if (report_images) {
    report(images_progress);
  }
  auto image_queue = blob_outbox(vault, their_fetch->blobs);
  for (;;) {
    auto batch = image_queue.next_batch();
    if (!batch) {
      co_return local(batch);
    }
    Blobs blobs{kProtocolVersion, std::move(*batch), !image_queue.empty()};
    const std::size_t sent_now = blobs.blobs.size();
    const bool more_here = blobs.more;
    message = std::move(blobs);
    heard = co_await trade(link, message, speaks_first);
    if (!heard) {
      co_return std::unexpected(std::move(heard.error()));
    }
    auto theirs = expect<Blobs>(std::move(*heard), "Blobs");
    if (!theirs) {
      co_return std::unexpected(std::move(theirs.error()));
    }
    if (auto applied = in_one_commit(vault, [&] { return apply_blobs(vault, theirs->blobs, outcome); }); !applied) {
      co_return local(applied);
    }
    if (report_images) {
      images_progress.received += theirs->blobs.size();
      images_progress.sent += sent_now;
      report(images_progress);
    }
    if (!more_here && !theirs->more) {
      break;
    }
  }

  // 13. Ack.
  const Ack ack{kProtocolVersion, std::max(first_record.applied_watermark, highest_deletion),
                std::max(first_record.applied_snapshot_seq, highest_snapshot)};
  message = ack;
  heard = co_await trade(link, message, speaks_first);
  if (!heard) {
    co_return std::unexpected(std::move(heard.error()));
  }
  auto their_ack = expect<Ack>(std::move(*heard), "Ack");
  if (!their_ack) {
    co_return std::unexpected(std::move(their_ack.error()));
  }

  // 14-15. The record and the purge.
  auto again = state::peer(vault, peer);
  if (!again) {
    co_return local(again);
  }
  state::PeerRecord updated = again->value_or(first_record);
  const std::uint64_t m = std::max(updated.ack_watermark, their_ack->applied_watermark);
  updated.ack_watermark = (*after > *before && m >= *before) ? std::max(m, *after) : m;
  updated.last_reconciled = vault::model::now_iso8601();
  updated.applied_watermark = ack.applied_watermark;
  updated.applied_snapshot_seq = ack.applied_snapshot_seq;
  if (auto put = state::put_peer(vault, peer, updated); !put) {
    co_return local(put);
  }
  if (auto purged = state::purge_acknowledged_deletions(vault); !purged) {
    co_return local(purged);
  }
  co_return outcome;
}

}  // namespace korvalune::sync::reconcile
