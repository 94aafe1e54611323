/*
 * Carries the page's tag requests to the catalogue functions, which do the work inside a callback
 * that receives the open vault. An id that does not parse returns its error before the vault is
 * asked for.
 */
#include "tags/commands.hpp"

#include "db/lock.hpp"
#include "app_state/app_state.hpp"

namespace korvalune::tags {

Result<std::string> create_tag(AppState& state, const std::string& name, const std::string& color) {
  // The callback borrows the arguments by reference, so it has to run before this function
  // returns.
  return db::with_vault(state, [&](vault::Vault& vault) { return create_tag_on_vault(vault, name, color); });
}

Status update_tag(AppState& state, const std::string& id, const std::string& name, const std::string& color) {
  auto parsed = vault::model::from_hex(id);
  if (!parsed) return fail(std::move(parsed.error()));
  return db::with_vault(state, [&](vault::Vault& vault) { return update_tag_on_vault(vault, *parsed, name, color); });
}

Status delete_tag(AppState& state, const std::string& id) {
  auto parsed = vault::model::from_hex(id);
  if (!parsed) return fail(std::move(parsed.error()));
  // The deletion is the one tag call that goes through with_vault_mut.
  return db::with_vault_mut(state, [&](vault::Vault& vault) { return remove_tag_everywhere(vault, *parsed); });
}

Result<std::vector<Tag>> get_tags(AppState& state) {
  return db::with_vault(state, [](vault::Vault& vault) { return all_tags(vault); });
}

}  // namespace korvalune::tags
