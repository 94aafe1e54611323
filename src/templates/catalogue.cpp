/*
 * Keeps templates as metadata records in the vault, using a scan over their decoded records to
 * hold names unique. Creating and updating run that scan before they write; updating and deleting
 * first look up the item header, so that an id of another kind is never treated as a template.
 * Listing decodes the same records, converts them to the page's form and sorts them. No state is
 * kept here between calls: each call reads the vault anew.
 */
#include "templates/catalogue.hpp"

#include <fmt/format.h>

#include <array>

#include "notes/tombstones.hpp"
#include "tags/name_order.hpp"

namespace korvalune::templates {

namespace {

using vault::ItemId;
using vault::model::TemplateMeta;
using vault::store::Kind;

// Has three outcomes: an error when the store cannot be read, an empty optional when the id is
// absent or belongs to another kind, and the header otherwise. Callers must test both levels
// before using the header.
Result<std::optional<vault::store::ItemHeader>> template_header(vault::Vault& vault, const ItemId& id) {
  auto header = vault.store().header(id);
  if (!header) return fail(std::move(header.error()));
  if (!header->has_value() || (*header)->kind != Kind::Template) return std::optional<vault::store::ItemHeader>();
  return std::move(*header);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Template& entry) {
  // ordered_json keeps insertion order, so the sequence of the assignments below fixes the key
  // order of the output.
  out = nlohmann::ordered_json::object();
  out["id"] = entry.id;
  out["name"] = entry.name;
  out["fields"] = entry.fields;
  out["created_at"] = entry.created_at;
}

std::string name_exists_text(std::string_view name) {
  return fmt::format("A template named \"{}\" already exists", name);
}

// Reads the records of all templates on each call, since names are found by comparing them one by
// one.
Result<bool> name_taken(vault::Vault& vault, std::string_view name, const std::optional<ItemId>& leave_out) {
  auto entries = vault.metas_of_kind<TemplateMeta>(Kind::Template);
  if (!entries) return fail(std::move(entries.error()));
  for (const auto& [id, meta] : *entries) {
    // Without this skip, an update that changes only the fields would find the template's own
    // record and be refused.
    if (leave_out && id == *leave_out) continue;
    if (meta.name == name) return true;
  }
  return false;
}

Result<std::string> create_template_on_vault(vault::Vault& vault, std::string_view name,
                                             const std::vector<std::string>& fields) {
  // The name test and the put are separate vault calls, so uniqueness depends on no other writer
  // coming between them.
  auto taken = name_taken(vault, name);
  if (!taken) return fail(std::move(taken.error()));
  if (*taken) return fail(name_exists_text(name));
  auto id = vault::model::generate_id();
  if (!id) return fail(std::move(id.error()));
  TemplateMeta meta;
  meta.name = std::string(name);
  meta.fields = fields;
  meta.created = vault::model::now_iso8601();
  meta.updated = vault::model::now_nanos();
  if (auto put = vault.put(*id, Kind::Template, meta); !put) return fail(std::move(put.error()));
  return vault::model::to_hex(*id);
}

Status update_template_on_vault(vault::Vault& vault, const ItemId& id, std::string_view name,
                                const std::vector<std::string>& fields) {
  auto header = template_header(vault, id);
  if (!header) return fail(std::move(header.error()));
  if (!header->has_value()) return fail(std::string(kTemplateNotFound));
  // The stored record is the starting point, so what is not assigned below, such as the creation
  // time, survives the update.
  auto meta = vault.decode_meta<TemplateMeta>(**header);
  if (!meta) return fail(std::move(meta.error()));
  // Runs after the lookup, so an unknown id is reported as not found even when the name is also
  // taken.
  auto taken = name_taken(vault, name, id);
  if (!taken) return fail(std::move(taken.error()));
  if (*taken) return fail(name_exists_text(name));
  meta->name = std::string(name);
  meta->fields = fields;
  meta->updated = vault::model::now_nanos();
  return vault.put_meta(id, Kind::Template, *meta);
}

Status delete_template_transaction(vault::Vault& vault, const ItemId& id) {
  return vault.store().transaction([&](vault::store::TxHandle& tx) -> Status {
    // A failure returned from inside the callback must reach the transaction, or the item could go
    // without its tombstone.
    if (auto removed = tx.delete_item(id); !removed) return fail(std::move(removed.error()));
    const std::array<ItemId, 1> items{id};
    if (auto written = notes::write_tombstones(tx, items, Kind::Template); !written) {
      return fail(std::move(written.error()));
    }
    return {};
  });
}

Status delete_template_on_vault(vault::Vault& vault, const ItemId& id) {
  auto header = template_header(vault, id);
  if (!header) return fail(std::move(header.error()));
  // Success without a write: a repeated deletion adds no second tombstone.
  if (!header->has_value()) return {};
  return delete_template_transaction(vault, id);
}

Result<std::vector<Template>> all_templates(vault::Vault& vault) {
  auto metas = vault.metas_of_kind<TemplateMeta>(Kind::Template);
  if (!metas) return fail(std::move(metas.error()));
  std::vector<Template> entries;
  entries.reserve(metas->size());
  for (auto& [id, meta] : *metas) {
    entries.push_back(
        Template{vault::model::to_hex(id), std::move(meta.name), std::move(meta.fields), std::move(meta.created)});
  }
  // The explicit reference return type matters: with a deduced type the lambda would copy the name
  // at each call, including those made while comparing.
  tags::sort_by_catalogue_name(entries, [](const Template& entry) -> const std::string& { return entry.name; });
  return entries;
}

}  // namespace korvalune::templates
