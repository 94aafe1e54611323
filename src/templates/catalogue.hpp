// The template catalogue: named field lists from which the page builds structured entries, each an item of kind
// template without body.
//
// A template's record is TemplateMeta {v, name, fields, created (timestamp text), updated (nanosecond stamp)}; the
// page sees a Template {"id","name","fields","created_at"}. Names and fields are free text, stored and never
// interpreted; two templates never share a name, compared byte for byte (template and tag names are independent).
// Deleting a template removes its item and writes a tombstone of kind template in the same transaction.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::templates {

// One catalogue entry as the page receives it.
struct Template {
  std::string id;  // 32 lower-case hex digits
  std::string name;
  std::vector<std::string> fields;
  std::string created_at;
  bool operator==(const Template&) const = default;
};
// {"id","name","fields","created_at"} in this order.
void to_json(nlohmann::ordered_json& out, const Template& entry);

// 'A template named "{name}" already exists'
[[nodiscard]] std::string name_exists_text(std::string_view name);
inline constexpr std::string_view kTemplateNotFound = "Template not found";

// Whether a template other than `leave_out` is named exactly `name`.
[[nodiscard]] Result<bool> name_taken(vault::Vault& vault, std::string_view name,
                                      const std::optional<vault::ItemId>& leave_out = std::nullopt);

// Creates a template and returns its id (hex). Refuses a name that is taken.
[[nodiscard]] Result<std::string> create_template_on_vault(vault::Vault& vault, std::string_view name,
                                                           const std::vector<std::string>& fields);

// Renames the template `id` and replaces its field list: "Template not found" when no item of kind template has the
// id. A template may keep its own name; the record is rewritten even when nothing changes.
[[nodiscard]] Status update_template_on_vault(vault::Vault& vault, const vault::ItemId& id, std::string_view name,
                                              const std::vector<std::string>& fields);

// Deletes the template `id` with its tombstone; an id that names no template is left alone and is no error.
[[nodiscard]] Status delete_template_on_vault(vault::Vault& vault, const vault::ItemId& id);

// The transaction of a deletion, without the existence test: deletes the item and writes its tombstone of kind
// template, all or nothing. For callers that made their own existence test.
[[nodiscard]] Status delete_template_transaction(vault::Vault& vault, const vault::ItemId& id);

// Every template in catalogue order (see tags/name_order.hpp).
[[nodiscard]] Result<std::vector<Template>> all_templates(vault::Vault& vault);

}  // namespace korvalune::templates
