// Choosing what to send; the rules are stated in choose.hpp.
#include "sync/reconcile/choose.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "base64.hpp"
#include "notes/blob_ids.hpp"
#include "notes/note.hpp"
#include "sync/reconcile/digest.hpp"

namespace korvalune::sync::reconcile {

namespace {

using vault::model::from_hex;
using vault::model::ItemId;
using vault::model::NoteMeta;
using vault::model::to_hex;
using vault::store::Kind;

// Turns a failed result into an error that a function returning any other Result type can hand on.
// Call it only after the check for failure: it takes the error, and moves the text out of `r`, so
// `r` is of no further use.
template <class T>
std::unexpected<std::string> pass(Result<T>& r) {
  return std::unexpected(std::move(r.error()));
}

// The note's record as a NoteBody, its content still empty.
NoteBody body_of(std::string id, const NoteMeta& m) {
  // read_note_contents rebuilds every outgoing note through here, so a record field that is not
  // copied here never reaches the peer, even if something set it on the queued note earlier. The
  // content is the one thing callers add themselves.
  NoteBody n;
  n.id = std::move(id);
  n.title = m.title;
  n.parent = m.parent;
  n.sort = m.sort;
  n.created = m.created;
  n.updated = m.updated;
  n.leaf_color = m.leaf_color;
  n.note_color = m.note_color;
  n.note_color_treatment = m.note_color_treatment;
  n.tags = m.tags;
  return n;
}

// The notes that exist here among `ids`, their content not yet read.
Result<std::vector<NoteBody>> note_heads(vault::Vault& vault, std::span<const std::string> ids) {
  auto tree = notes::note_tree(vault);
  if (!tree) {
    return pass(tree);
  }
  std::vector<NoteBody> out;
  // An id listed twice gives two entries, and an id without a note gives none. One malformed id
  // fails the whole call, even when the ids before it were fine.
  for (const auto& text : ids) {
    auto id = from_hex(text);
    if (!id) {
      return pass(id);
    }
    if (const NoteMeta* meta = (*tree)->find(*id)) {
      out.push_back(body_of(text, *meta));
    }
  }
  return out;
}

// The places of a run's ids, sorted by id, so that a text read for an id reaches every place that lists it (a peer
// may list an id twice).
using Places = std::vector<std::pair<ItemId, std::size_t>>;

std::span<const std::pair<ItemId, std::size_t>> places_of(const Places& places, const ItemId& id) {
  // The comparison looks at the id alone, so the 0 in the key plays no part. `places` must already
  // be sorted. For the ids B, A, B the sorted places are (A,1), (B,0), (B,2), and a search for B
  // gives the last two. The span points into `places`, which must outlive it unchanged.
  auto [from, to] = std::equal_range(places.begin(), places.end(), std::pair(id, std::size_t{0}),
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
  return {from, to};
}

// The notes of a queue that stay out of this exchange, by id text.
using LeftOut = std::shared_ptr<std::set<std::string, std::less<>>>;

// Reads the notes at the front of a queue in one statement: as many as one batch can take, judged by the lengths in
// `known` or else by the stored lengths of their bodies, which are never below the lengths of the texts. Each note
// is completed from its record and its text as they are stored now, so that it goes out as one version; a note
// without a body keeps the empty text. A note that is gone, or (with `offered`) whose sync hash is not the offered
// one, goes to `left_out`.
Result<std::size_t> read_note_contents(vault::Vault& vault, std::span<NoteBody> front, const TextLengths* known,
                                       const OfferedHashes* offered, std::set<std::string, std::less<>>& left_out) {
  std::vector<ItemId> ids;
  ids.reserve(front.size());
  std::vector<std::optional<std::uint64_t>> length(front.size());
  // Only ids without an entry in `known` end up here, so when the offer covered every note at the
  // front the store is not asked for lengths at all.
  std::vector<ItemId> unknown;
  for (std::size_t i = 0; i < front.size(); ++i) {
    auto id = from_hex(front[i].id);
    if (!id) {
      return pass(id);
    }
    ids.push_back(*id);
    if (known) {
      if (auto seen = known->find(*id); seen != known->end()) {
        length[i] = seen->second;
        continue;
      }
    }
    unknown.push_back(*id);
  }
  if (!unknown.empty()) {
    auto lengths = vault.store().body_lengths(unknown);
    if (!lengths) {
      return pass(lengths);
    }
    const std::map<ItemId, std::uint64_t> length_of(lengths->begin(), lengths->end());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // A length taken from `known` stays as it is; the stored one only fills a gap. An id the
      // store gives no length for stays empty and counts as 0 below.
      if (auto stored = length_of.find(ids[i]); !length[i] && stored != length_of.end()) {
        length[i] = stored->second;
      }
    }
  }
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  // The same rule as Outbox::next_batch, applied to estimated sizes. With empty titles and lengths
  // 600000, 600000 and 10, the first two are taken: after one the sum is 600000, still within
  // 1048575, and after two it is 1200000, which stops the loop. The first note is taken whatever
  // its size, so the queue moves on.
  while (count < front.size() && (count == 0 || bytes <= kBatchBytes)) {
    bytes += front[count].title.size() + length[count].value_or(0);
    ++count;
  }
  // Drops the ids beyond the count, so that the statement below reads no text that this batch is
  // not expected to take.
  ids.resize(count);
  Places places;
  places.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    places.emplace_back(ids[i], i);
    front[i].content.clear();
  }
  std::sort(places.begin(), places.end());
  auto read = vault.each_body_text(ids, [&](const ItemId& id, Kind, std::string_view text) -> Status {
    for (const auto& place : places_of(places, id)) {
      front[place.second].content.assign(text);
    }
    return {};
  });
  if (!read) {
    return pass(read);
  }
  auto tree = notes::note_tree(vault);
  if (!tree) {
    return pass(tree);
  }
  for (std::size_t i = 0; i < count; ++i) {
    NoteBody& note = front[i];
    const NoteMeta* meta = (*tree)->find(ids[i]);
    if (meta == nullptr) {
      left_out.insert(note.id);
      // The note stays in the queue and is still counted in the result. It is the load step in
      // notes_outbox that drops it, by finding its id in this set.
      continue;
    }
    if (offered) {
      auto was = offered->find(ids[i]);
      // The hash covers the record and the text just read, so a change to either one since the
      // offer keeps the note back. So does an id that was never offered.
      if (was == offered->end() || was->second != sync_hash_of(*meta, note.content)) {
        left_out.insert(note.id);
        continue;
      }
    }
    // body_of returns a note with empty content and the assignment replaces the whole note, so the
    // text just read is set aside first and put back after.
    std::string content = std::move(note.content);
    note = body_of(std::move(note.id), *meta);
    note.content = std::move(content);
  }
  // Left-out notes are included: Outbox takes this many items off the queue before it reads ahead
  // again, and each of them has been dealt with here.
  return count;
}

Outbox<NoteBody> notes_outbox(vault::Vault& vault, std::vector<NoteBody> heads, const TextLengths* known = nullptr,
                              const OfferedHashes* offered = nullptr) {
  // Shared because both functions below outlive this call inside the Outbox: the read-ahead fills
  // the set and the load step consults it. The vault, `known` and `offered` are held by reference
  // or pointer, so they must outlive the queue as well.
  auto left_out = std::make_shared<std::set<std::string, std::less<>>>();
  return Outbox<NoteBody>(
      std::move(heads), [left_out](NoteBody& note) -> Result<bool> { return !left_out->contains(note.id); },
      [&vault, known, offered, left_out](std::span<NoteBody> front) {
        return read_note_contents(vault, front, known, offered, *left_out);
      });
}

struct Digest {
  std::string hash;
  std::size_t text_bytes = 0;
};

// The sync hashes of the notes among `ids` that exist here, with the lengths of their texts, in the order of `ids`
// (none for the others): the records from the note index, the texts read kBodiesPerStatement to a statement.
Result<std::vector<std::optional<Digest>>> sync_hashes(vault::Vault& vault, std::span<const ItemId> ids) {
  auto tree = notes::note_tree(vault);
  if (!tree) {
    return pass(tree);
  }
  std::vector<std::optional<Digest>> out(ids.size());
  // The store's own limit on bodies per statement sets the length of a run; the last run may be
  // shorter.
  constexpr std::size_t kRun = vault::store::ConnectionStore::kBodiesPerStatement;
  for (std::size_t from = 0; from < ids.size(); from += kRun) {
    const auto run = ids.subspan(from, std::min(kRun, ids.size() - from));
    Places places;
    std::vector<ItemId> present;
    for (std::size_t i = 0; i < run.size(); ++i) {
      if ((*tree)->find(run[i]) != nullptr) {
        // The place is an index into the whole of `ids`, not into this run, so that a digest lands
        // in the right slot of `out` in later runs too.
        places.emplace_back(run[i], from + i);
        present.push_back(run[i]);
      }
    }
    std::sort(places.begin(), places.end());
    auto read = vault.each_body_text(present, [&](const ItemId& id, Kind, std::string_view text) -> Status {
      const NoteMeta* meta = (*tree)->find(id);
      const auto listed = places_of(places, id);
      if (meta != nullptr && !listed.empty()) {
        const Digest digest{sync_hash_of(*meta, text), text.size()};
        for (const auto& place : listed) {
          // Copied rather than moved, since an id listed several times needs the same digest in
          // each of its slots.
          out[place.second] = digest;
        }
      }
      return {};
    });
    if (!read) {
      return pass(read);
    }
  }
  return out;
}

// Every note here with its digest, by sort order then id, the texts read in one walk of the store.
struct Offered {
  // Filled only on a first sync, where it decides the order. Otherwise it stays 0 and nothing
  // reads it.
  std::int64_t sort = 0;
  ItemId id{};
  Digest digest;
};
Result<std::vector<Offered>> every_note_digest(vault::Vault& vault) {
  auto tree = notes::note_tree(vault);
  if (!tree) {
    return pass(tree);
  }
  std::vector<Offered> out;
  out.reserve((*tree)->size());
  auto read = vault.each_text_of_kind(Kind::Note, [&](const ItemId& id, Kind, std::string_view text) -> Status {
    if (const NoteMeta* meta = (*tree)->find(id)) {
      out.push_back(Offered{meta->sort, id, Digest{sync_hash_of(*meta, text), text.size()}});
    }
    return {};
  });
  if (!read) {
    return pass(read);
  }
  // The walk's order is not relied on. Notes with equal sort values fall back to their id, so the
  // pairs (2,a), (1,c), (1,b) come out as (1,b), (1,c), (2,a).
  std::sort(out.begin(), out.end(),
            [](const Offered& a, const Offered& b) { return std::tie(a.sort, a.id) < std::tie(b.sort, b.id); });
  return out;
}

Result<std::vector<SnapshotPayload>> snapshot_heads(vault::Vault& vault, std::uint64_t applied) {
  auto metas = vault.metas_of_kind<vault::model::SnapshotMeta>(Kind::Snapshot);
  if (!metas) {
    return pass(metas);
  }
  std::vector<SnapshotPayload> out;
  for (auto& [id, meta] : *metas) {
    // Strictly above: with `applied` at 7, a snapshot with seq 7 stays here and one with seq 8
    // goes. The content is left empty until load_snapshot_content reads it.
    if (meta.seq > applied) {
      out.push_back(SnapshotPayload{to_hex(id), std::move(meta), {}});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.meta.seq < b.meta.seq; });
  return out;
}

Result<bool> load_snapshot_content(vault::Vault& vault, SnapshotPayload& snapshot) {
  auto id = from_hex(snapshot.id);
  if (!id) {
    return pass(id);
  }
  auto body = vault.body_text(*id);
  if (!body) {
    return pass(body);
  }
  snapshot.content = body->value_or(std::string());
  return true;
}

Result<bool> load_blob(vault::Vault& vault, BlobPayload& blob) {
  auto id = from_hex(blob.id);
  if (!id) {
    return pass(id);
  }
  auto meta = vault.meta<vault::model::BlobMeta>(*id);
  if (!meta) {
    return pass(meta);
  }
  // False, not an error: an image whose record or body is absent is left out of the batch and the
  // queue carries on.
  if (!*meta) {
    return false;
  }
  auto body = vault.body(*id);
  if (!body) {
    return pass(body);
  }
  if (!*body) {
    return false;
  }
  blob.meta = std::move(**meta);
  blob.bytes_base64 = base64::encode((*body)->span());
  return true;  // the opened bytes are wiped as `body` goes
}

template <class T>
Result<std::vector<T>> drain(Outbox<T> box) {
  std::vector<T> out;
  // Tests the queue, not the batch: the last batch can be empty when the load step turns down
  // everything that was left. A failed batch fails the whole call, and the items already collected
  // are dropped. Unlike a queue sent batch by batch, this holds all the bodies in memory at once.
  while (!box.empty()) {
    auto batch = box.next_batch();
    if (!batch) {
      return pass(batch);
    }
    std::move(batch->begin(), batch->end(), std::back_inserter(out));
  }
  return out;
}

}  // namespace

Result<OfferList> offer(vault::Vault& vault, const state::DeviceId& peer, bool first_sync, TextLengths* lengths,
                        OfferedHashes* hashes) {
  std::vector<Offered> offered;
  if (first_sync) {
    auto every = every_note_digest(vault);
    if (!every) {
      return pass(every);
    }
    offered = std::move(*every);
  } else {
    auto based = vault.store().sync_base_notes_for_peer(peer);
    if (!based) {
      return pass(based);
    }
    auto hashes = sync_hashes(vault, *based);
    if (!hashes) {
      return pass(hashes);
    }
    for (std::size_t i = 0; i < based->size(); ++i) {
      // A note with a base for the peer but no digest here is not offered. The others keep the
      // order in which the store listed them.
      if ((*hashes)[i]) {
        offered.push_back(Offered{0, (*based)[i], std::move(*(*hashes)[i])});
      }
    }
  }
  OfferList out;
  out.reserve(offered.size());
  for (auto& note : offered) {
    if (lengths) {
      // Both maps are filled before the hash is moved into the offer below, since the move leaves
      // the digest without it. Entries already there for the same id are overwritten.
      lengths->insert_or_assign(note.id, note.digest.text_bytes);
    }
    if (hashes) {
      hashes->insert_or_assign(note.id, note.digest.hash);
    }
    out.emplace_back(to_hex(note.id), std::move(note.digest.hash));
  }
  return out;
}

Result<std::vector<std::string>> wanted(vault::Vault& vault, const OfferList& theirs, bool their_first_sync,
                                        std::uint64_t their_applied) {
  // `ids`, `ours` and `theirs` share their indices, so nothing may be skipped or sorted on the way
  // to the final loop.
  std::vector<ItemId> ids;
  ids.reserve(theirs.size());
  for (const auto& [text, their_hash] : theirs) {
    auto id = from_hex(text);
    if (!id) {
      return pass(id);
    }
    ids.push_back(*id);
  }
  auto ours = sync_hashes(vault, ids);
  if (!ours) {
    return pass(ours);
  }
  // Stays empty unless the peer is on its first sync, and then every offered note that is missing
  // here is wanted.
  std::set<ItemId> deleted_unseen;
  if (their_first_sync) {
    auto unseen = vault.store().tombstones_after(their_applied);
    if (!unseen) {
      return pass(unseen);
    }
    for (const auto& row : *unseen) {
      if (row.kind == Kind::Note) {
        deleted_unseen.insert(row.item);
      }
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // A note held here is judged by its hash alone, a missing one by its tombstone alone. With
    // `their_applied` at 10 on the peer's first sync, a missing note with a tombstone at 12 is not
    // asked for, while one at 9 is not in the set and so is wanted.
    if ((*ours)[i] ? (*ours)[i]->hash != theirs[i].second : !deleted_unseen.contains(ids[i])) {
      out.push_back(theirs[i].first);
    }
  }
  return out;
}

Result<std::vector<std::optional<std::string>>> current_sync_hashes(vault::Vault& vault, std::span<const ItemId> ids) {
  auto digests = sync_hashes(vault, ids);
  if (!digests) {
    return pass(digests);
  }
  std::vector<std::optional<std::string>> out;
  out.reserve(digests->size());
  for (auto& digest : *digests) {
    out.push_back(digest ? std::optional(std::move(digest->hash)) : std::nullopt);
  }
  return out;
}

Result<std::vector<NoteBody>> gather(vault::Vault& vault, std::span<const std::string> ids) {
  auto heads = note_heads(vault, ids);
  if (!heads) {
    return pass(heads);
  }
  // With neither known lengths nor offered hashes, the lengths come from the store and only notes
  // that are gone are dropped. The order is that of `ids`, not parents first.
  return drain(notes_outbox(vault, std::move(*heads)));
}

std::vector<NoteBody> parents_first(std::vector<NoteBody> notes) {
  // The notes stay where they are until the order is known, so the views of their ids stay valid.
  std::unordered_set<std::string_view> all;
  all.reserve(notes.size());
  for (const auto& n : notes) {
    all.insert(n.id);
  }
  std::unordered_set<std::string_view> placed;
  std::vector<std::size_t> order, waiting(notes.size());
  order.reserve(notes.size());
  std::iota(waiting.begin(), waiting.end(), std::size_t{0});
  while (!waiting.empty()) {
    std::vector<std::size_t> ready, later;
    for (std::size_t i : waiting) {
      const auto& parent = notes[i].parent;
      // A parent that is not in this list cannot be waited for, so its child counts as a root
      // here. `placed` changes only after the round, which keeps a child out of its parent's
      // generation even when it comes later in the input.
      const bool is_ready = !parent || !all.contains(*parent) || placed.contains(*parent);
      (is_ready ? ready : later).push_back(i);
    }
    // Nothing can move any more: what is left is in a cycle, or descends from one. Without this
    // exit the loop would never end, for example with two notes that name each other as parent.
    if (ready.empty()) {
      order.insert(order.end(), later.begin(), later.end());
      break;
    }
    // One generation per round. For C (child of B), B (child of A) and A, the rounds place A, then
    // B, then C.
    order.insert(order.end(), ready.begin(), ready.end());
    if (!later.empty()) {
      for (std::size_t i : ready) {
        placed.insert(notes[i].id);
      }
    }
    waiting = std::move(later);
  }
  std::vector<NoteBody> out;
  out.reserve(notes.size());
  for (std::size_t i : order) {
    out.push_back(std::move(notes[i]));
  }
  return out;
}

Result<std::vector<SnapshotPayload>> snapshots_for(vault::Vault& vault, std::uint64_t applied) {
  auto box = snapshot_outbox(vault, applied);
  if (!box) {
    return pass(box);
  }
  return drain(std::move(*box));
}

Result<std::vector<Deletion>> deletions_for(vault::Vault& vault, std::uint64_t watermark) {
  auto rows = vault.store().tombstones_after(watermark);
  if (!rows) {
    return pass(rows);
  }
  std::vector<Deletion> out;
  for (const auto& row : *rows) {
    // Tombstones of images are skipped here; the kinds that do travel go out as their numeric
    // value along with the sequence number.
    if (row.kind != Kind::Blob) {
      out.push_back(Deletion{to_hex(row.item), row.seq, static_cast<std::int64_t>(row.kind)});
    }
  }
  return out;
}

Result<std::vector<CatalogueEntry>> catalogue_for(vault::Vault& vault) {
  std::vector<CatalogueEntry> out;
  for (Kind kind : {Kind::Tag, Kind::Template}) {
    auto headers = vault.store().headers_of_kind(kind);
    if (!headers) {
      return pass(headers);
    }
    for (const auto& header : *headers) {
      // Decoded as plain JSON, so tags and templates pass through the same code without a type of
      // their own.
      auto meta = vault.decode_meta<vault::model::JsonValue>(header);
      if (!meta) {
        return pass(meta);
      }
      out.push_back(CatalogueEntry{to_hex(header.id), static_cast<std::int64_t>(kind), std::move(*meta)});
    }
  }
  return out;
}

void add_blob_ids(const NoteBody& received, std::set<std::string>& ids) {
  for (auto& id : notes::sorted_blob_ids(received.content)) {
    ids.insert(std::move(id));
  }
}

Result<std::vector<std::string>> missing_blobs(vault::Vault& vault, std::set<std::string> referred) {
  // Images that local notes list but that never arrived are asked for again, without reading a body.
  auto local = notes::note_tree(vault);
  if (!local) {
    return pass(local);
  }
  (*local)->each([&](const ItemId&, const NoteMeta& meta) { referred.insert(meta.blobs.begin(), meta.blobs.end()); });
  std::vector<std::string> out;
  // `referred` is this function's own copy, now joined with the local notes' images. Being a set,
  // it yields each id once and in order.
  for (const auto& text : referred) {
    auto id = from_hex(text);
    if (!id) {
      return pass(id);
    }
    auto exists = vault.store().exists(*id);
    if (!exists) {
      return pass(exists);
    }
    if (!*exists) {
      out.push_back(text);
    }
  }
  return out;
}

Result<std::vector<BlobPayload>> gather_blobs(vault::Vault& vault, std::span<const std::string> ids) {
  return drain(blob_outbox(vault, ids));
}

// What next_batch adds up after an item is loaded. read_note_contents estimates with the same sum
// of title and text, so the two need to change together.
std::size_t batch_size_of(const NoteBody& note) { return note.title.size() + note.content.size(); }
std::size_t batch_size_of(const SnapshotPayload& snapshot) { return snapshot.content.size(); }
// Counts the encoded text, four characters for every three bytes: an image of 786432 bytes counts
// as 1048576, which is above kBatchBytes and so closes its batch.
std::size_t batch_size_of(const BlobPayload& blob) { return blob.bytes_base64.size(); }

Result<Outbox<NoteBody>> note_outbox(vault::Vault& vault, std::span<const std::string> ids, const TextLengths* known,
                                     const OfferedHashes* offered) {
  auto heads = note_heads(vault, ids);
  if (!heads) {
    return pass(heads);
  }
  // The order is settled from the parents as recorded now. Records are read again when a batch
  // takes them, but the queue is not sorted again.
  return notes_outbox(vault, parents_first(std::move(*heads)), known, offered);
}

Result<Outbox<SnapshotPayload>> snapshot_outbox(vault::Vault& vault, std::uint64_t applied) {
  auto heads = snapshot_heads(vault, applied);
  if (!heads) {
    return pass(heads);
  }
  return Outbox<SnapshotPayload>(std::move(*heads),
                                 [&vault](SnapshotPayload& s) { return load_snapshot_content(vault, s); });
}

Outbox<BlobPayload> blob_outbox(vault::Vault& vault, std::span<const std::string> ids) {
  std::vector<BlobPayload> heads;
  for (const auto& id : ids) {
    // Only the id is known at this point; load_blob fills in the record and the bytes, or drops
    // the image. The queue refers to the vault, which must outlive it.
    heads.push_back(BlobPayload{id, {}, {}});
  }
  return Outbox<BlobPayload>(std::move(heads), [&vault](BlobPayload& b) { return load_blob(vault, b); });
}

}  // namespace korvalune::sync::reconcile
