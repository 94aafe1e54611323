// Choosing what to send; the rules are stated in choose.hpp.
#include "sync/choose.hpp"

#include <algorithm>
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
  std::vector<NoteBody> out;
  for (const auto& text : ids) {
    auto id = from_hex(text);
    if (!id) {
      return pass(id);
    }
    auto meta = vault.meta<NoteMeta>(*id);
    if (!meta) {
      return pass(meta);
    }
    if (*meta) {
      out.push_back(body_of(text, **meta));
    }
  }
  return out;
}

Result<bool> load_note_content(vault::Vault& vault, NoteBody& note) {
  auto id = from_hex(note.id);
  if (!id) {
    return pass(id);
  }
  auto body = vault.body_text(*id);
  if (!body) {
    return pass(body);
  }
  note.content = body->value_or(std::string());
  return true;
}

Result<std::vector<SnapshotPayload>> snapshot_heads(vault::Vault& vault, std::uint64_t applied) {
  auto metas = vault.metas_of_kind<vault::model::SnapshotMeta>(Kind::Snapshot);
  if (!metas) {
    return pass(metas);
  }
  std::vector<SnapshotPayload> out;
  for (auto& [id, meta] : *metas) {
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

Result<OfferList> offer(vault::Vault& vault, const state::DeviceId& peer, bool first_sync) {
  std::vector<ItemId> candidates;
  if (first_sync) {
    auto all = notes::load_note_metas(vault);
    if (!all) {
      return pass(all);
    }
    for (const auto& entry : *all) {
      candidates.push_back(entry.first);
    }
  } else {
    auto based = vault.store().sync_base_notes_for_peer(peer);
    if (!based) {
      return pass(based);
    }
    candidates = std::move(*based);
  }
  OfferList out;
  for (const auto& id : candidates) {
    auto hash = sync_hash(vault, id);
    if (!hash) {
      return pass(hash);
    }
    if (*hash) {
      out.emplace_back(to_hex(id), std::move(**hash));
    }
  }
  return out;
}

Result<std::vector<std::string>> wanted(vault::Vault& vault, const OfferList& theirs) {
  std::vector<std::string> out;
  for (const auto& [text, their_hash] : theirs) {
    auto id = from_hex(text);
    if (!id) {
      return pass(id);
    }
    auto ours = sync_hash(vault, *id);
    if (!ours) {
      return pass(ours);
    }
    if (!*ours || **ours != their_hash) {
      out.push_back(text);
    }
  }
  return out;
}

Result<std::vector<NoteBody>> gather(vault::Vault& vault, std::span<const std::string> ids) {
  auto heads = note_heads(vault, ids);
  if (!heads) {
    return pass(heads);
  }
  return drain(Outbox<NoteBody>(std::move(*heads), [&](NoteBody& n) { return load_note_content(vault, n); }));
}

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
        ready_ids.push_back(n.id);
        out.push_back(std::move(n));
      } else {
        waiting.push_back(std::move(n));
      }
    }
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

std::size_t batch_size_of(const NoteBody& note) { return note.title.size() + note.content.size(); }
std::size_t batch_size_of(const SnapshotPayload& snapshot) { return snapshot.content.size(); }
std::size_t batch_size_of(const BlobPayload& blob) { return blob.bytes_base64.size(); }

Result<Outbox<NoteBody>> note_outbox(vault::Vault& vault, std::span<const std::string> ids) {
  auto heads = note_heads(vault, ids);
  if (!heads) {
    return pass(heads);
  }
  return Outbox<NoteBody>(parents_first(std::move(*heads)),
                          [&vault](NoteBody& n) { return load_note_content(vault, n); });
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
    heads.push_back(BlobPayload{id, {}, {}});
  }
  return Outbox<BlobPayload>(std::move(heads), [&vault](BlobPayload& b) { return load_blob(vault, b); });
}

}  // namespace korvalune::sync::reconcile
