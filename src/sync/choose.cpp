// Choosing what to send; the rules are stated in choose.hpp.
#include "sync/choose.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "base64.hpp"
#include "notes/blob_ids.hpp"
#include "notes/note.hpp"
#include "sync/digest.hpp"

namespace korvalune::sync::reconcile {

namespace {

using vault::model::from_hex;
using vault::model::ItemId;
using vault::model::NoteMeta;
using vault::model::to_hex;
using vault::store::Kind;

// Carries an error over into a function that returns a different Result type. Call it only on a
// failed result; the error is moved out, so r is not to be read afterwards.
template <class T>
std::unexpected<std::string> pass(Result<T>& r) {
  return std::unexpected(std::move(r.error()));
}

// The note's record as a NoteBody, its content still empty.
NoteBody body_of(std::string id, const NoteMeta& m) {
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
  // The order of `ids` is kept. An id unknown here is skipped silently, while one that from_hex
  // refuses fails the whole call.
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

// Reads the texts of the notes at the front of a queue in one statement: as many as one batch can take, judged by
// the stored lengths of their bodies, which are never below the lengths of the texts. A note without a body keeps
// the empty text.
Result<std::size_t> read_note_contents(vault::Vault& vault, std::span<NoteBody> front) {
  std::vector<ItemId> ids;
  ids.reserve(front.size());
  for (const auto& note : front) {
    auto id = from_hex(note.id);
    if (!id) {
      return pass(id);
    }
    ids.push_back(*id);
  }
  auto lengths = vault.store().body_lengths(ids);
  if (!lengths) {
    return pass(lengths);
  }
  const std::map<ItemId, std::uint64_t> length_of(lengths->begin(), lengths->end());
  std::size_t count = 0;
  std::uint64_t bytes = 0;
  // The limit is tested before a note is added, so the note that crosses it still belongs to the
  // batch. Were kBatchBytes 100, sizes of 60, 50 and 10 would give count 2: 60 lets the second in,
  // and 110 stops the third. At least one note is taken however long it is, so a queue of huge
  // notes still moves on.
  while (count < front.size() && (count == 0 || bytes <= kBatchBytes)) {
    const auto length = length_of.find(ids[count]);
    bytes += front[count].title.size() + (length == length_of.end() ? 0 : length->second);
    ++count;
  }
  // Only the chosen notes are read. Cutting the tail keeps ids[i] and front[i] the same note,
  // which the callback relies on.
  ids.resize(count);
  auto read = vault.each_body_text(ids, [&](const ItemId& id, Kind, std::string_view text) -> Status {
    // The scan does not stop at the first match, so an id that stands twice in the queue gets its
    // text in both places.
    for (std::size_t i = 0; i < count; ++i) {
      if (ids[i] == id) {
        front[i].content.assign(text);
      }
    }
    return {};
  });
  if (!read) {
    return pass(read);
  }
  return count;
}

Outbox<NoteBody> notes_outbox(vault::Vault& vault, std::vector<NoteBody> heads) {
  // The loader keeps a reference to the vault, so the vault must outlive the outbox.
  return Outbox<NoteBody>(std::move(heads), {},
                          [&vault](std::span<NoteBody> front) { return read_note_contents(vault, front); });
}

// The sync hashes of the notes among `ids` that exist here: the records from the note index, the texts read
// kBodiesPerStatement to a statement.
Result<std::map<ItemId, std::string>> sync_hashes(vault::Vault& vault, std::span<const ItemId> ids) {
  auto tree = notes::note_tree(vault);
  if (!tree) {
    return pass(tree);
  }
  std::vector<ItemId> present;
  present.reserve(ids.size());
  for (const auto& id : ids) {
    if ((*tree)->find(id) != nullptr) {
      present.push_back(id);
    }
  }
  std::map<ItemId, std::string> out;
  // A note gets an entry only when this callback runs for it. Callers therefore look each id up
  // and treat a missing entry as a note without a hash here.
  auto read = vault.each_body_text(present, [&](const ItemId& id, Kind, std::string_view text) -> Status {
    if (const NoteMeta* meta = (*tree)->find(id)) {
      out.insert_or_assign(id, sync_hash_of(*meta, text));
    }
    return {};
  });
  if (!read) {
    return pass(read);
  }
  return out;
}

Result<std::vector<SnapshotPayload>> snapshot_heads(vault::Vault& vault, std::uint64_t applied) {
  auto metas = vault.metas_of_kind<vault::model::SnapshotMeta>(Kind::Snapshot);
  if (!metas) {
    return pass(metas);
  }
  std::vector<SnapshotPayload> out;
  for (auto& [id, meta] : *metas) {
    // The bound is exclusive: with applied at 7, a snapshot of seq 7 stays out and one of seq 8
    // goes in. The contents stay empty until load_snapshot_content fills them.
    if (meta.seq > applied) {
      out.push_back(SnapshotPayload{to_hex(id), std::move(meta), {}});
    }
  }
  // Snapshots go out by rising seq; equal numbers keep the order in which the records were read.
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
  // A snapshot without a body still counts as loaded, with empty content, whereas load_blob
  // answers false when the body is missing.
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
  // A blob whose record or body is not here is reported as false and not as an error. The payload
  // is filled only after both reads succeed, so on false it still holds just its id.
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

// Collects a whole outbox in memory, moving the items out batch by batch. The loop ends on the box
// being empty, not on an empty batch; the first error drops everything gathered so far.
template <class T>
Result<std::vector<T>> drain(Outbox<T> box) {
  std::vector<T> out;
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

// On a first sync the notes of the tree are the candidates; later only those with a recorded sync
// base for this peer are. Both ways end in the same hashing step, and a candidate that yields no
// hash, such as one no longer in the tree, is left out of the offer.
Result<OfferList> offer(vault::Vault& vault, const state::DeviceId& peer, bool first_sync) {
  std::vector<ItemId> candidates;
  if (first_sync) {
    auto tree = notes::note_tree(vault);
    if (!tree) {
      return pass(tree);
    }
    candidates = (*tree)->ids();
    // The candidates are this tree's own ids, which is why the result of find is used unchecked.
    // Pairing sort with the id settles ties, so two notes with equal sort values still have a
    // fixed order.
    auto place = [&](const ItemId& id) { return std::pair((*tree)->find(id)->sort, id); };
    std::sort(candidates.begin(), candidates.end(),
              [&](const ItemId& a, const ItemId& b) { return place(a) < place(b); });
  } else {
    auto based = vault.store().sync_base_notes_for_peer(peer);
    if (!based) {
      return pass(based);
    }
    candidates = std::move(*based);
  }
  auto hashes = sync_hashes(vault, candidates);
  if (!hashes) {
    return pass(hashes);
  }
  OfferList out;
  out.reserve(candidates.size());
  for (const auto& id : candidates) {
    if (auto hash = hashes->find(id); hash != hashes->end()) {
      out.emplace_back(to_hex(id), hash->second);
    }
  }
  return out;
}

// Compares the peer's offer with the hashes computed here and returns the ids to ask for, in the
// order they were offered. A note offered with the same hash as ours is not asked for.
Result<std::vector<std::string>> wanted(vault::Vault& vault, const OfferList& theirs) {
  std::vector<ItemId> ids;
  ids.reserve(theirs.size());
  for (const auto& [text, their_hash] : theirs) {
    auto id = from_hex(text);
    if (!id) {
      return pass(id);
    }
    // One entry is added per offer and a bad id ends the call, so ids[i] and theirs[i] stay the
    // same note in the loop below.
    ids.push_back(*id);
  }
  auto ours = sync_hashes(vault, ids);
  if (!ours) {
    return pass(ours);
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto hash = ours->find(ids[i]);
    // No hash here means there is nothing to compare with, so the note is asked for just like one
    // whose hash differs.
    if (hash == ours->end() || hash->second != theirs[i].second) {
      out.push_back(theirs[i].first);
    }
  }
  return out;
}

// Keeps the order of the given ids; note_outbox starts from the same heads but puts parents first.
Result<std::vector<NoteBody>> gather(vault::Vault& vault, std::span<const std::string> ids) {
  auto heads = note_heads(vault, ids);
  if (!heads) {
    return pass(heads);
  }
  return drain(notes_outbox(vault, std::move(*heads)));
}

// Works in rounds, each placing the notes whose parent is absent, outside this set or placed in an
// earlier round. For C under B under A, given as C, B, A, the rounds place A, then B, then C. A
// chain of parents thus takes as many rounds as it has levels.
std::vector<NoteBody> parents_first(std::vector<NoteBody> notes) {
  std::unordered_set<std::string> all;
  for (const auto& n : notes) {
    all.insert(n.id);
  }
  std::unordered_set<std::string> placed;
  std::vector<NoteBody> out;
  out.reserve(notes.size());
  while (!notes.empty()) {
    std::vector<NoteBody> waiting;
    std::vector<std::string> ready_ids;
    for (auto& n : notes) {
      const bool ready = !n.parent || !all.contains(*n.parent) || placed.contains(*n.parent);
      if (ready) {
        // The id is copied before the note is moved away. It joins `placed` only after the round,
        // so a child listed right behind its parent still waits for the next one.
        ready_ids.push_back(n.id);
        out.push_back(std::move(n));
      } else {
        waiting.push_back(std::move(n));
      }
    }
    // A round that places nothing means the remaining notes sit on or below a loop of parents, for
    // example a note that is its own parent. They are appended in their present order, so no note
    // is lost and the loop ends.
    if (ready_ids.empty()) {
      std::move(waiting.begin(), waiting.end(), std::back_inserter(out));
      break;
    }
    placed.insert(ready_ids.begin(), ready_ids.end());
    notes = std::move(waiting);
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
    // Tombstones of blobs are not passed on. For the others the number behind Kind goes into the
    // Deletion, so renumbering that enum would change what its readers see.
    if (row.kind != Kind::Blob) {
      out.push_back(Deletion{to_hex(row.item), row.seq, static_cast<std::int64_t>(row.kind)});
    }
  }
  return out;
}

Result<std::vector<CatalogueEntry>> catalogue_for(vault::Vault& vault) {
  std::vector<CatalogueEntry> out;
  // Tags come before templates in the result. A single record that fails to decode fails the whole
  // catalogue.
  for (Kind kind : {Kind::Tag, Kind::Template}) {
    auto headers = vault.store().headers_of_kind(kind);
    if (!headers) {
      return pass(headers);
    }
    for (const auto& header : *headers) {
      auto meta = vault.decode_meta<vault::model::JsonValue>(header);
      if (!meta) {
        return pass(meta);
      }
      out.push_back(CatalogueEntry{to_hex(header.id), static_cast<std::int64_t>(kind), std::move(*meta)});
    }
  }
  return out;
}

Result<std::vector<std::string>> missing_blobs(vault::Vault& vault, std::span<const NoteBody> received) {
  // The set names an image once however many notes use it, so `exists` is asked once per id, and
  // the result comes out sorted.
  std::set<std::string> referred;
  for (const auto& note : received) {
    for (auto& id : notes::sorted_blob_ids(note.content)) {
      referred.insert(std::move(id));
    }
  }
  // Images that local notes list but that never arrived are asked for again, without reading a body.
  auto local = notes::load_note_metas(vault);
  if (!local) {
    return pass(local);
  }
  for (const auto& [id, meta] : *local) {
    referred.insert(meta.blobs.begin(), meta.blobs.end());
  }
  std::vector<std::string> out;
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

// These sizes count the long fields only, not the rest of the record. A blob is measured by its
// base64 text, so 3000 raw bytes count as 4000.
std::size_t batch_size_of(const NoteBody& note) { return note.title.size() + note.content.size(); }
std::size_t batch_size_of(const SnapshotPayload& snapshot) { return snapshot.content.size(); }
std::size_t batch_size_of(const BlobPayload& blob) { return blob.bytes_base64.size(); }

Result<Outbox<NoteBody>> note_outbox(vault::Vault& vault, std::span<const std::string> ids) {
  auto heads = note_heads(vault, ids);
  if (!heads) {
    return pass(heads);
  }
  // The sorting happens while the contents are still empty, so it moves records and reads no text.
  return notes_outbox(vault, parents_first(std::move(*heads)));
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
    // A head is only the id. Whether the blob is here is found out when load_blob runs, not when
    // the outbox is made.
    heads.push_back(BlobPayload{id, {}, {}});
  }
  return Outbox<BlobPayload>(std::move(heads), [&vault](BlobPayload& b) { return load_blob(vault, b); });
}

}  // namespace korvalune::sync::reconcile
