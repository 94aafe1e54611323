/*
 * Carries the page's template requests to the catalogue functions, handing each a callback that
 * receives the open vault. Where an id comes as text it is parsed first, and a parse error ends
 * the call there.
 */
#include "templates/commands.hpp"

#include "db/lock.hpp"
#include "app_state/app_state.hpp"

namespace korvalune::templates {

Result<std::string> create_template(AppState& state, const std::string& name, const std::vector<std::string>& fields) {
  // Name and fields are borrowed by reference, so the callback must finish before this function
  // returns.
  return db::with_vault(state, [&](vault::Vault& vault) { return create_template_on_vault(vault, name, fields); });
}

Status update_template(AppState& state, const std::string& id, const std::string& name,
                       const std::vector<std::string>& fields) {
  auto parsed = vault::model::from_hex(id);
  if (!parsed) return fail(std::move(parsed.error()));
  return db::with_vault(state,
                        [&](vault::Vault& vault) { return update_template_on_vault(vault, *parsed, name, fields); });
}

Status delete_template(AppState& state, const std::string& id) {
  auto parsed = vault::model::from_hex(id);
  if (!parsed) return fail(std::move(parsed.error()));
  // Deletion asks for the vault through with_vault_mut, the other template calls through
  // with_vault.
  return db::with_vault_mut(state, [&](vault::Vault& vault) { return delete_template_on_vault(vault, *parsed); });
}

Result<std::vector<Template>> get_templates(AppState& state) {
  return db::with_vault(state, [](vault::Vault& vault) { return all_templates(vault); });
}

}  // namespace korvalune::templates
