// The tag commands of the page: each takes the open vault through the lock "vault" and answers with the no-vault
// message when none is usable. Ids are parsed before the lock is taken.
#pragma once

#include <string>
#include <vector>

#include "result.hpp"
#include "tags/catalogue.hpp"

namespace korvalune {
struct AppState;
}

namespace korvalune::tags {

[[nodiscard]] Result<std::string> create_tag(AppState& state, const std::string& name, const std::string& color);
[[nodiscard]] Status update_tag(AppState& state, const std::string& id, const std::string& name,
                                const std::string& color);
[[nodiscard]] Status delete_tag(AppState& state, const std::string& id);
[[nodiscard]] Result<std::vector<Tag>> get_tags(AppState& state);

}  // namespace korvalune::tags
