/*
 * Implements the tag catalogue directly on the vault's items. Creating and updating first scan the
 * existing tags for the name, then write the record; deleting drops the item and leaves a
 * tombstone in one store transaction. Listing decodes every tag record and sorts the result.
 * Nothing is cached, so each call reads the vault afresh, and a failure from the vault goes back
 * to the caller.
 */
#include "tags/catalogue.hpp"

#include <fmt/format.h>

#include <array>

#include "notes/tombstones.hpp"
#include "tags/name_order.hpp"

namespace korvalune::tags {

namespace {

using vault::ItemId;
using vault::model::TagMeta;
using vault::store::Kind;

// Whether an item of kind tag has the id.
Result<bool> is_tag(vault::Vault& vault, const ItemId& id) {
  auto header = vault.store().header(id);
  if (!header) return fail(std::move(header.error()));
  // A missing item and an item of another kind both answer false; only a failed read is an error.
  return header->has_value() && (*header)->kind == Kind::Tag;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Tag& tag) {
  out = nlohmann::ordered_json::object();
  out["id"] = tag.id;
  out["name"] = tag.name;
  out["color"] = tag.color;
  out["created_at"] = tag.created_at;
}

std::string name_exists_text(std::string_view name) { return fmt::format("A tag named \"{}\" already exists", name); }

// Decodes all tag records and compares names one by one, so the cost grows with the number of
// tags.
Result<bool> name_taken(vault::Vault& vault, std::string_view name, const std::optional<ItemId>& leave_out) {
  auto tags = vault.metas_of_kind<TagMeta>(Kind::Tag);
  if (!tags) return fail(std::move(tags.error()));
  for (const auto& [id, meta] : *tags) {
    // Lets a tag keep its own name: saving the tag "Work" again as "Work" skips its own record and
    // finds no clash, while a second tag called "Work" still counts.
    if (leave_out && id == *leave_out) continue;
    if (meta.name == name) return true;
  }
  return false;
}

Result<std::string> create_tag_on_vault(vault::Vault& vault, std::string_view name, std::string_view color) {
  auto taken = name_taken(vault, name);
  if (!taken) return fail(std::move(taken.error()));
  // The name is settled before an id is drawn or anything is written, so a refused name leaves the
  // vault unchanged.
  if (*taken) return fail(name_exists_text(name));
  auto id = vault::model::generate_id();
  if (!id) return fail(std::move(id.error()));
  TagMeta meta;
  meta.name = std::string(name);
  meta.color = std::string(color);
  meta.created = vault::model::now_iso8601();
  meta.updated = vault::model::now_nanos();
  if (auto put = vault.put(*id, Kind::Tag, meta); !put) return fail(std::move(put.error()));
  return vault::model::to_hex(*id);
}

Status update_tag_on_vault(vault::Vault& vault, const ItemId& id, std::string_view name, std::string_view color) {
  auto header = vault.store().header(id);
  if (!header) return fail(std::move(header.error()));
  // The kind is tested before decoding, so a record of another kind is never read as TagMeta.
  if (!header->has_value() || (*header)->kind != Kind::Tag) return fail(std::string(kTagNotFound));
  // The stored record is the starting point, which carries the creation time over; a fresh TagMeta
  // would lose it.
  auto meta = vault.decode_meta<TagMeta>(**header);
  if (!meta) return fail(std::move(meta.error()));
  auto taken = name_taken(vault, name, id);
  if (!taken) return fail(std::move(taken.error()));
  if (*taken) return fail(name_exists_text(name));
  meta->name = std::string(name);
  meta->color = std::string(color);
  meta->updated = vault::model::now_nanos();
  return vault.put_meta(id, Kind::Tag, *meta);
}

Status delete_tag_transaction(vault::Vault& vault, const ItemId& id) {
  return vault.store().transaction([&](vault::store::TxHandle& tx) -> Status {
    if (auto removed = tx.delete_item(id); !removed) return fail(std::move(removed.error()));
    const std::array<ItemId, 1> items{id};
    // The tombstone goes through the same handle as the deletion, so a failure here is returned
    // from the transaction body and neither change stands alone.
    if (auto written = notes::write_tombstones(tx, items, Kind::Tag); !written) {
      return fail(std::move(written.error()));
    }
    return {};
  });
}

Status remove_tag_everywhere(vault::Vault& vault, const ItemId& id) {
  auto exists = is_tag(vault, id);
  if (!exists) return fail(std::move(exists.error()));
  // Deleting the same tag twice therefore succeeds both times, and no tag tombstone is written for
  // an id that belongs to, say, a note.
  if (!*exists) return {};
  return delete_tag_transaction(vault, id);
}

Result<std::vector<Tag>> all_tags(vault::Vault& vault) {
  auto metas = vault.metas_of_kind<TagMeta>(Kind::Tag);
  if (!metas) return fail(std::move(metas.error()));
  std::vector<Tag> tags;
  tags.reserve(metas->size());
  for (auto& [id, meta] : *metas) {
    // The decoded records belong to this call alone, so their strings are moved out rather than
    // copied.
    tags.push_back(Tag{vault::model::to_hex(id), std::move(meta.name), std::move(meta.color), std::move(meta.created)});
  }
  // The explicit reference return type matters: without it the lambda would return a copy of the
  // name on each call.
  sort_by_catalogue_name(tags, [](const Tag& tag) -> const std::string& { return tag.name; });
  return tags;
}

}  // namespace korvalune::tags
