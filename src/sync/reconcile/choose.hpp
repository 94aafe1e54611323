// Choosing what one exchange sends: the offer, the wanted notes, the outgoing queues and their batches.
//
// Everything here only reads the vault. Ids travel as 32 lower-case hex digits; a peer's id text that is no id ends
// the operation with from_hex's text. Batches: the first queued item always goes in; further items are added while
// the batch holds at most 63 items and at most 1048575 bytes (a note counts its title and content bytes, a snapshot
// its content, an image its base64 text), so a batch holds at most 64 items and may pass 1 MiB by its last item.
// Queues read their items' bodies only when a batch takes them, so a large vault is never held in memory at once.
#pragma once

#include <cstdint>
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "result.hpp"
#include "sync/reconcile/payload.hpp"
#include "sync/records/state.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::reconcile {

using OfferList = std::vector<std::pair<std::string, std::string>>;  // note id, sync hash

inline constexpr std::size_t kBatchItems = 64;
inline constexpr std::size_t kBatchBytes = 0xFFFFF;

// The length of each offered note's text as the offer read it: the note queue's guess of how many texts one batch
// takes, so that it need not ask the store for their lengths again.
using TextLengths = std::unordered_map<vault::model::ItemId, std::size_t, vault::model::ItemIdHash>;
// The sync hash of each offered note as the offer computed it: the version of the note that this exchange sends.
using OfferedHashes = std::unordered_map<vault::model::ItemId, std::string, vault::model::ItemIdHash>;

// First sync: every note, by sort order then id; otherwise the notes with a base for the peer, by id. `lengths`
// and `hashes`, when given, receive the length of every offered note's text and its sync hash.
[[nodiscard]] Result<OfferList> offer(vault::Vault& vault, const state::DeviceId& peer, bool first_sync,
                                      TextLengths* lengths = nullptr, OfferedHashes* hashes = nullptr);
// The offered ids whose note is missing here or has another sync hash, as the peer wrote them, in its order.
// A note deleted here that the peer offers is wanted back (the peer then keeps it, whatever this side's deletion
// says) only when the peer changed it since it last agreed with this device, as far as this side can tell: outside
// its first sync the peer offers only such notes, and a peer that has seen the deletion (its tombstone is not above
// `their_applied`, the peer's applied watermark) and still offers the note kept it for a change of its own. When the
// peer offers every note it holds (`their_first_sync`, its own first sync with this device, whatever this side's
// is) a note whose deletion the peer has not seen is not wanted: the deletion travels to the peer, which applies it
// unless it changed the note.
[[nodiscard]] Result<std::vector<std::string>> wanted(vault::Vault& vault, const OfferList& theirs,
                                                      bool their_first_sync = false, std::uint64_t their_applied = 0);
// The sync hashes of the listed notes as they are stored now, in the order of `ids` (none for an id of no note).
[[nodiscard]] Result<std::vector<std::optional<std::string>>> current_sync_hashes(vault::Vault& vault,
                                                                                  std::span<const vault::model::ItemId> ids);
// The requested notes that exist here, with their content.
[[nodiscard]] Result<std::vector<NoteBody>> gather(vault::Vault& vault, std::span<const std::string> ids);
// Parents before their children, each generation in input order; a cycle goes last, in its order.
[[nodiscard]] std::vector<NoteBody> parents_first(std::vector<NoteBody> notes);
// Snapshots with a seq above the peer's applied one, by seq (stable).
[[nodiscard]] Result<std::vector<SnapshotPayload>> snapshots_for(vault::Vault& vault, std::uint64_t applied);
// Tombstones above the peer's applied watermark, by sequence number, images left out.
[[nodiscard]] Result<std::vector<Deletion>> deletions_for(vault::Vault& vault, std::uint64_t watermark);
// Every tag, then every template, as the store lists them.
[[nodiscard]] Result<std::vector<CatalogueEntry>> catalogue_for(vault::Vault& vault);
// The image ids a received note's text refers to, added to `ids`.
void add_blob_ids(const NoteBody& received, std::set<std::string>& ids);
// Image ids among `referred` (those of the received notes), or referred to by the notes stored here, that no item
// here has; sorted, once.
[[nodiscard]] Result<std::vector<std::string>> missing_blobs(vault::Vault& vault, std::set<std::string> referred);
// The requested images that exist here.
[[nodiscard]] Result<std::vector<BlobPayload>> gather_blobs(vault::Vault& vault, std::span<const std::string> ids);

[[nodiscard]] std::size_t batch_size_of(const NoteBody& note);
[[nodiscard]] std::size_t batch_size_of(const SnapshotPayload& snapshot);
[[nodiscard]] std::size_t batch_size_of(const BlobPayload& blob);

// Items waiting to be sent. `load` completes one item when a batch takes it (reads its body); an item it answers
// false for is left out. `read_ahead`, when given, completes the items at the front of the queue together (at most
// kBatchItems of them, no more than one batch can take) before `load` sees them: it answers how many it completed.
template <class T>
class Outbox {
 public:
  using Load = std::function<Result<bool>(T&)>;
  using ReadAhead = std::function<Result<std::size_t>(std::span<T> front)>;
  Outbox() = default;
  Outbox(std::vector<T> items, Load load, ReadAhead read_ahead = {})
      : items_(std::move(items)), load_(std::move(load)), read_ahead_(std::move(read_ahead)) {}

  [[nodiscard]] bool empty() const { return next_ == items_.size(); }
  [[nodiscard]] std::size_t size() const { return items_.size() - next_; }

  // The next batch, by the batching rule.
  [[nodiscard]] Result<std::vector<T>> next_batch() {
    std::vector<T> batch;
    std::size_t bytes = 0;
    while (!empty() && (batch.empty() || (batch.size() < kBatchItems && bytes <= kBatchBytes))) {
      if (read_ahead_ && read_ == 0) {
        auto read = read_ahead_(std::span<T>(items_).subspan(next_, std::min(kBatchItems, size())));
        if (!read) {
          return std::unexpected(std::move(read.error()));
        }
        read_ = std::max<std::size_t>(*read, 1);
      }
      T item = std::move(items_[next_++]);
      if (read_ > 0) {
        --read_;
      }
      if (load_) {
        auto kept = load_(item);
        if (!kept) {
          return std::unexpected(std::move(kept.error()));
        }
        if (!*kept) {
          continue;
        }
      }
      bytes += batch_size_of(item);
      batch.push_back(std::move(item));
    }
    return batch;
  }

 private:
  std::vector<T> items_;  // the queue from next_ on; the items before it are sent
  std::size_t next_ = 0;
  std::size_t read_ = 0;  // how many items from next_ on read_ahead has completed
  Load load_;
  ReadAhead read_ahead_;
};

// The queues of one exchange, their bodies read batch by batch: the requested notes (parents first), the snapshots
// above `applied`, and the requested images.
// `known` (from offer) spares the note queue a look at the stored lengths of those notes; a text that changed since
// only makes a batch read a text more or fewer ahead.
// A note goes out as one version: its record and its text are read together when a batch takes it. With `offered`,
// it goes out only as it was offered: a note whose sync hash is no longer the offered one (the peer's Sends changed
// it during this exchange), that is gone, or that was not offered is left out; the next exchange deals with it.
[[nodiscard]] Result<Outbox<NoteBody>> note_outbox(vault::Vault& vault, std::span<const std::string> ids,
                                                   const TextLengths* known = nullptr,
                                                   const OfferedHashes* offered = nullptr);
[[nodiscard]] Result<Outbox<SnapshotPayload>> snapshot_outbox(vault::Vault& vault, std::uint64_t applied);
[[nodiscard]] Outbox<BlobPayload> blob_outbox(vault::Vault& vault, std::span<const std::string> ids);

}  // namespace korvalune::sync::reconcile
