// Applying deletions, catalogue records, snapshots and images; the rules are stated in apply_items.hpp.
#include "sync/reconcile/apply_items.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base64.hpp"
#include "diagnostics/logging.hpp"
#include "history/cleanup.hpp"
#include "notes/delete.hpp"
#include "notes/note.hpp"
#include "sync/reconcile/digest.hpp"
#include "tags/catalogue.hpp"
#include "templates/catalogue.hpp"
#include "vault/crypto.hpp"

namespace korvalune::sync::reconcile {

namespace {

using vault::model::from_hex;
using vault::model::ItemId;
using vault::model::JsonValue;
using vault::store::Kind;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto log = log::for_target("korvalune_lib::sync::reconcile");
  return log;
}

// Hands the error of one Result to a function that returns a Result of another type. The error is
// moved out, so `r` must not be read afterwards.
template <class T>
std::unexpected<std::string> pass(Result<T>& r) {
  return std::unexpected(std::move(r.error()));
}

// The kind of the stored item with this id; none when there is no such item.
Result<std::optional<Kind>> stored_kind(vault::Vault& vault, const ItemId& id) {
  // Two levels of absence: the outer one is a failed read and ends the caller, the inner one only
  // says that nothing is stored under the id.
  auto header = vault.store().header(id);
  if (!header) {
    return pass(header);
  }
  if (!*header) {
    return std::optional<Kind>();
  }
  return std::optional<Kind>((*header)->kind);
}

// Whether an item of `kind` is stored under `id`; an item of another kind is reported and counts as none.
Result<bool> stored_as(vault::Vault& vault, const ItemId& id, Kind kind, std::string_view what) {
  auto stored = stored_kind(vault, id);
  if (!stored) {
    return pass(stored);
  }
  if (*stored && **stored != kind) {
    logger()->warn("sync: ignoring a {} for a {} item, which the peer names as a {}", what,
                   vault::store::kind_text(**stored), vault::store::kind_text(kind));
    return false;
  }
  return stored->has_value();
}

// The "updated" stamp of a catalogue record: a non-negative integer, else 0.
std::uint64_t updated_of(const JsonValue& value) {
  // A stamp such as -3, 2.5 or "7" reads as 0, so in apply_catalogue such a record loses to one
  // with a positive stamp.
  if (value.is_object()) {
    auto it = value.find("updated");
    if (it != value.end() && it->is_number_unsigned()) {
      return it->get<std::uint64_t>();
    }
  }
  return 0;
}

// A peer's catalogue record read as the record of its kind.
Status decodes_as(Kind kind, std::string_view json) {
  // Every kind but Tag is read as a template, so the caller must have ruled out the other kinds
  // first, as apply_catalogue does.
  if (kind == Kind::Tag) {
    auto tag = vault::model::read_tag_meta(json);
    return tag ? Status{} : fail(std::move(tag.error()));
  }
  auto tpl = vault::model::read_template_meta(json);
  return tpl ? Status{} : fail(std::move(tpl.error()));
}

Status put_alone(vault::Vault& vault, const vault::store::ItemRecord& record) {
  return vault.store().transaction([&](vault::store::TxHandle& tx) -> Status { return tx.put(record); });
}

// Deletes a note that the peer deleted. Its children go up a level here as they did on the peer, so a child that
// this device had not changed since the last agreement gets no base for the peer from the lift (it would only be
// offered back to the device it came from). Each child's place before the lift goes to `lifted`.
Status delete_as_the_peer_did(vault::Vault& vault, const state::DeviceId& peer, const ItemId& id, Applying* applying,
                              std::span<const SnapshotPayload> snapshots) {
  // Both lists are filled before the deletion, because the lift changes the children's parents and
  // can give them bases.
  std::vector<ItemId> unchanged;
  std::vector<DeferredMove> elsewhere;
  {
    // The tree lives only in this block, so it is gone before the transaction below changes the
    // notes it describes.
    auto tree = notes::note_tree(vault);
    if (!tree) {
      return pass(tree);
    }
    const std::string hex = vault::model::to_hex(id);
    // The peer's own deletion of this note, when it came along: where the peer lifted the children.
    const vault::model::SnapshotMeta* theirs = nullptr;
    // Of several deletion snapshots of this note the one with the highest seq counts: with 4 and 9
    // it is 9.
    for (const auto& s : snapshots) {
      if (s.meta.kind == vault::model::SnapshotKind::Deletion && s.meta.note == hex &&
          (theirs == nullptr || s.meta.seq > theirs->seq)) {
        theirs = &s.meta;
      }
    }
    const auto* ours = (*tree)->find(id);
    std::optional<Placement> there;
    // Only a differing parent needs a move; with equal parents the lift done here already puts the
    // children where the peer has them. No parent on the peer's side means the top level, which is
    // always found.
    if (applying != nullptr && theirs != nullptr && ours != nullptr && theirs->parent != ours->parent) {
      there = Placement{true, std::nullopt};
      if (theirs->parent) {
        auto placed = place_under(vault, *theirs->parent);
        if (!placed) {
          return pass(placed);
        }
        there = *placed;
      }
    }
    if (const auto* children = (*tree)->children(hex); children != nullptr) {
      for (const auto& [sort, child] : *children) {
        const auto* meta = (*tree)->find(child);
        if (applying != nullptr) {
          // try_emplace keeps the first place recorded. With C under B under A, deleting B records
          // C under B; when A is deleted next, C has already moved up, and that later place must
          // not replace the original one.
          applying->lifted.try_emplace(child, PlaceBefore{meta->parent, meta->sort, meta->updated});
        }
        // When the peer's parent is not found here, no move is queued and the child stays where
        // the local lift puts it.
        if (there && there->found) {
          elsewhere.push_back(DeferredMove{child, there->parent, meta->sort, meta->updated});
        }
        // A base that exists already stands for changes the peer has not seen and must survive.
        // Only children without one are listed, so that the base the lift creates can be dropped
        // again.
        auto base = state::base(vault, child, peer);
        if (!base) {
          return pass(base);
        }
        if (!*base) {
          unchanged.push_back(child);
        }
      }
    }
  }
  // Queued only once all the reads above have succeeded, so an early return adds no moves for a
  // note that was not deleted.
  if (applying != nullptr) {
    applying->later.insert(applying->later.end(), elsewhere.begin(), elsewhere.end());
  }
  // The deletion and the dropping of the new bases share one transaction, so the children are not
  // left with bases that would send the lift back to the peer.
  return vault.store().nesting_transaction([&](vault::store::TxHandle&) -> Status {
    if (auto deleted = notes::delete_note_on_vault(vault, id); !deleted) {
      return deleted;
    }
    for (const auto& child : unchanged) {
      if (auto forgot = state::forget_base(vault, child, peer); !forgot) {
        return pass(forgot);
      }
    }
    return {};
  });
}

}  // namespace

// Parsing the dumped text again as nlohmann::json sorts the keys at every depth, since that type
// keeps objects in an ordered map: {"b":1,"a":2} becomes {"a":2,"b":1}.
std::string canonical_json(const JsonValue& value) { return nlohmann::json::parse(value.dump()).dump(); }

Result<std::uint64_t> apply_deletions(vault::Vault& vault, const state::DeviceId& peer,
                                      std::span<const Deletion> deletions, ExchangeOutcome& counts, bool& sweep,
                                      Applying* applying, std::span<const SnapshotPayload> snapshots) {
  std::uint64_t highest = 0;
  for (const auto& d : deletions) {
    // Taken before any test can skip the entry. For the seqs 5, 9, 7 the answer is 9, even when 9
    // is ignored.
    highest = std::max(highest, d.seq);
    auto id = from_hex(d.id);
    if (!id) {
      return pass(id);
    }
    // The number comes from the peer, so its range is tested before the cast: 0 and 6 are skipped
    // with a warning, and the list goes on.
    if (d.kind < 1 || d.kind > 5) {
      logger()->warn("sync: ignoring a deletion of unknown kind {}", d.kind);
      continue;
    }
    const auto kind = static_cast<Kind>(d.kind);
    if (kind == Kind::Blob) {
      auto exists = vault.store().exists(*id);
      if (!exists) {
        return pass(exists);
      }
      if (*exists) {
        logger()->warn("sync: ignoring a blob deletion, which is derived rather than exchanged");
      }
      continue;
    }
    auto present = stored_as(vault, *id, kind, "deletion");
    if (!present) {
      return pass(present);
    }
    // A deletion repeated in the list ends here the second time, without being counted again.
    if (!*present) {
      continue;
    }
    Status done;
    switch (kind) {
      case Kind::Note: {
        // Tested before the base, so a note the peer wants back is not also entered in `kept`.
        if (applying != nullptr && applying->taken_back.contains(*id)) {
          continue;  // the peer wants this note back from this device
        }
        auto base = state::base(vault, *id, peer);
        if (!base) {
          return pass(base);
        }
        // Here a base means local changes the peer has not seen. The note is entered in `kept` for
        // the rest of the exchange.
        if (*base) {
          if (applying != nullptr) {
            applying->kept.insert(*id);
          }
          continue;  // changed here since the last agreement: the note stays
        }
        done = delete_as_the_peer_did(vault, peer, *id, applying, snapshots);
        break;
      }
      case Kind::Snapshot: {
        auto removed = history::delete_snapshots_on_vault(vault, std::span(&*id, 1));
        if (!removed) {
          return pass(removed);
        }
        // Only ever set, not cleared, so one call can add to what an earlier one asked for.
        sweep = true;
        break;
      }
      case Kind::Tag:
        done = tags::remove_tag_everywhere(vault, *id);
        break;
      default:
        done = templates::delete_template_transaction(vault, *id);
        break;
    }
    if (!done) {
      return pass(done);
    }
    // The `continue` statements inside the switch go on with the next deletion, so only items
    // really removed are counted.
    ++counts.deleted;
  }
  return highest;
}

Status apply_catalogue(vault::Vault& vault, std::span<const CatalogueEntry> entries, ExchangeOutcome& counts) {
  // Read once for the whole list and held as a set, so each entry costs a lookup and not another
  // query.
  auto tombstones = vault.store().tombstones_after(0);
  if (!tombstones) {
    return pass(tombstones);
  }
  std::set<ItemId> deleted_here;
  for (const auto& row : *tombstones) {
    deleted_here.insert(row.item);
  }
  for (const auto& entry : entries) {
    if (entry.kind < 1 || entry.kind > 5) {
      logger()->warn("sync: ignoring a catalogue entry of unknown kind {}", entry.kind);
      continue;
    }
    const auto kind = static_cast<Kind>(entry.kind);
    if (kind != Kind::Tag && kind != Kind::Template) {
      logger()->warn("sync: ignoring a catalogue entry of kind {}, which is not a catalogue kind",
                     vault::store::kind_text(kind));
      continue;
    }
    auto id = from_hex(entry.id);
    if (!id) {
      return pass(id);
    }
    if (deleted_here.contains(*id)) {
      continue;
    }
    // This one text is decoded, hashed and stored, so what wins the comparison is exactly what
    // gets written.
    const std::string theirs = canonical_json(entry.meta);
    if (auto decoded = decodes_as(kind, theirs); !decoded) {
      logger()->warn("sync: ignoring a {} record that does not decode: {}", vault::store::kind_text(kind),
                     decoded.error());
      continue;
    }
    auto header = vault.store().header(*id);
    if (!header) {
      return pass(header);
    }
    if (*header) {
      if ((*header)->kind != kind) {
        logger()->warn("sync: ignoring a catalogue entry for a {} item, which the peer names as a {}",
                       vault::store::kind_text((*header)->kind), vault::store::kind_text(kind));
        continue;
      }
      // Decoded as plain JSON and not as a tag or template type, so that fields those types do not
      // know still count in the comparison and the hash.
      auto ours = vault.decode_meta<JsonValue>(**header);
      if (!ours) {
        return pass(ours);
      }
      if (*ours == entry.meta) {
        continue;
      }
      // With our stamp at 100, a peer's 90 is skipped and 110 is written; at 100 the smaller hash
      // wins. Both devices can apply this rule to the same pair and reach the same record. Records
      // that differ only in key order hash alike, and ours stays.
      const std::uint64_t our_u = updated_of(*ours), their_u = updated_of(entry.meta);
      if (their_u < our_u) {
        continue;
      }
      if (their_u == our_u && content_hash(entry.id, canonical_json(*ours)) <= content_hash(entry.id, theirs)) {
        continue;
      }
    }
    // A view into `theirs`, which must outlive the record_raw call. The record has no content
    // part, hence the nullopt.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(theirs.data()), theirs.size());
    auto record = vault.record_raw(*id, kind, bytes, std::nullopt);
    if (!record) {
      return pass(record);
    }
    if (auto put = vault.store().put(*record); !put) {
      return put;
    }
    ++counts.merged;
  }
  // Run after all entries, since a tag made on both devices under different ids shows up as a
  // double only once the peer's record is stored.
  return collapse_same_named_tags(vault, counts);
}

Status collapse_same_named_tags(vault::Vault& vault, ExchangeOutcome& counts) {
  auto tags = vault.metas_of_kind<vault::model::TagMeta>(Kind::Tag);
  if (!tags) {
    return pass(tags);
  }
  // Equal names become neighbours with the smallest id first, so the survivor does not depend on
  // the order in which the tags were read.
  std::sort(tags->begin(), tags->end(), [](const auto& a, const auto& b) {
    return a.second.name != b.second.name ? a.second.name < b.second.name : a.first < b.first;
  });
  for (std::size_t i = 1; i < tags->size(); ++i) {
    // Comparing with the neighbour is enough, because the list itself is not changed by the
    // removals: for one name under the ids 1, 2, 3, both 2 and 3 go and 1 stays. Names are
    // compared exactly, so "Work" and "work" are two tags.
    if ((*tags)[i].second.name == (*tags)[i - 1].second.name) {
      if (auto removed = tags::remove_tag_everywhere(vault, (*tags)[i].first); !removed) {
        return removed;
      }
      ++counts.merged;
    }
  }
  return {};
}

Result<std::uint64_t> apply_snapshots(vault::Vault& vault, std::span<const SnapshotPayload> snapshots,
                                      ExchangeOutcome& counts) {
  std::uint64_t highest = 0;
  // The ids are gathered first so that the tombstones are found with one query for the whole list.
  std::vector<ItemId> ids;
  for (const auto& s : snapshots) {
    auto id = from_hex(s.id);
    if (!id) {
      break;  // the loop below meets it in its turn
    }
    ids.push_back(*id);
  }
  // A snapshot deleted here is never revived by the peer.
  auto deleted_here = vault.store().tombstoned(ids);
  if (!deleted_here) {
    return pass(deleted_here);
  }
  // binary_search below needs this order.
  std::sort(deleted_here->begin(), deleted_here->end());
  for (const auto& s : snapshots) {
    highest = std::max(highest, s.meta.seq);
    auto id = from_hex(s.id);
    if (!id) {
      return pass(id);
    }
    if (std::binary_search(deleted_here->begin(), deleted_here->end(), *id)) {
      continue;
    }
    auto exists = vault.store().exists(*id);
    if (!exists) {
      return pass(exists);
    }
    // A stored item is not overwritten, and a snapshot listed twice is added and counted once.
    if (*exists) {
      continue;
    }
    auto meta = vault::model::to_json(s.meta);
    if (!meta) {
      return pass(meta);
    }
    auto record = vault.record_raw(*id, Kind::Snapshot, vault::text_bytes(*meta), vault::text_bytes(s.content));
    if (!record) {
      return pass(record);
    }
    if (auto put = put_alone(vault, *record); !put) {
      return pass(put);
    }
    ++counts.snapshots;
  }
  return highest;
}

Status apply_blobs(vault::Vault& vault, std::span<const BlobPayload> blobs, ExchangeOutcome& counts) {
  for (const auto& b : blobs) {
    auto id = from_hex(b.id);
    if (!id) {
      return pass(id);
    }
    auto bytes = base64::decode(b.bytes_base64);
    if (!bytes) {
      return fail(fmt::format("image {} is not valid base64: {}", b.id, bytes.error()));
    }
    // The id is computed from the image's bytes and the vault's addressing_key, so altered bytes
    // give another id. The test comes before the lookup, so even an image already stored here must
    // pass it. A mismatch ends the call, while images written earlier stay.
    if (vault::crypto::blob_id(vault.header().addressing_key, *bytes) != *id) {
      return fail(fmt::format("image {} does not hash to the id it claims", b.id));
    }
    auto exists = vault.store().exists(*id);
    if (!exists) {
      return pass(exists);
    }
    if (*exists) {
      continue;
    }
    vault::model::BlobMeta meta = b.meta;
    // The size is taken from the decoded bytes, whatever the peer's record says.
    meta.bytes = static_cast<std::int64_t>(bytes->size());
    auto record = vault.record(*id, Kind::Blob, meta, std::span<const std::uint8_t>(*bytes));
    // Wiped before the error test, so the decoded image is cleared whether or not the record could
    // be made. It must come after the record call, which reads these bytes.
    secure_wipe(bytes->data(), bytes->size());
    if (!record) {
      return pass(record);
    }
    if (auto put = put_alone(vault, *record); !put) {
      return put;
    }
    ++counts.images;
  }
  return {};
}

}  // namespace korvalune::sync::reconcile
