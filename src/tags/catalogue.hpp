// The tag catalogue: named tags with a colour, each an item of kind tag without body.
//
// A tag's record is TagMeta {v, name, color, created (timestamp text), updated (nanosecond stamp)}; the page sees a
// Tag {"id","name","color","created_at"}. Names and colours are free text; two tags never share a name, compared
// byte for byte (letter case and Unicode normalisation make different names). Deleting a tag removes its item and
// writes a tombstone of kind tag in the same transaction; notes keep their tag lists whatever happens here.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::tags {

// One catalogue entry as the page receives it.
struct Tag {
  std::string id;  // 32 lower-case hex digits
  std::string name;
  std::string color;
  std::string created_at;
  bool operator==(const Tag&) const = default;
};
// {"id","name","color","created_at"} in this order.
void to_json(nlohmann::ordered_json& out, const Tag& tag);

// 'A tag named "{name}" already exists'
[[nodiscard]] std::string name_exists_text(std::string_view name);
inline constexpr std::string_view kTagNotFound = "Tag not found";

// Whether a tag other than `leave_out` is named exactly `name`.
[[nodiscard]] Result<bool> name_taken(vault::Vault& vault, std::string_view name,
                                      const std::optional<vault::ItemId>& leave_out = std::nullopt);

// Creates a tag and returns its id (hex). Refuses a name that is taken.
[[nodiscard]] Result<std::string> create_tag_on_vault(vault::Vault& vault, std::string_view name,
                                                      std::string_view color);

// Renames and recolours the tag `id`: "Tag not found" when no item of kind tag has the id. A tag may keep its own
// name; the record (and its `updated` stamp) is rewritten even when nothing changes.
[[nodiscard]] Status update_tag_on_vault(vault::Vault& vault, const vault::ItemId& id, std::string_view name,
                                         std::string_view color);

// Deletes the tag `id` with its tombstone; an id that names no tag (nothing, or an item of another kind) is left
// alone and is no error.
[[nodiscard]] Status remove_tag_everywhere(vault::Vault& vault, const vault::ItemId& id);

// The transaction of a deletion, without the existence test: deletes the item and writes its tombstone of kind tag,
// all or nothing. For callers that made their own existence test.
[[nodiscard]] Status delete_tag_transaction(vault::Vault& vault, const vault::ItemId& id);

// Every tag in catalogue order (see tags/name_order.hpp).
[[nodiscard]] Result<std::vector<Tag>> all_tags(vault::Vault& vault);

}  // namespace korvalune::tags
