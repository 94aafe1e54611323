// The template commands of the page: each takes the open vault through the lock "vault" and answers with the
// no-vault message when none is usable. Ids are parsed before the lock is taken.
#pragma once

#include <string>
#include <vector>

#include "result.hpp"
#include "templates/catalogue.hpp"

namespace korvalune {
struct AppState;
}

namespace korvalune::templates {

[[nodiscard]] Result<std::string> create_template(AppState& state, const std::string& name,
                                                  const std::vector<std::string>& fields);
[[nodiscard]] Status update_template(AppState& state, const std::string& id, const std::string& name,
                                     const std::vector<std::string>& fields);
[[nodiscard]] Status delete_template(AppState& state, const std::string& id);
[[nodiscard]] Result<std::vector<Template>> get_templates(AppState& state);

}  // namespace korvalune::templates
