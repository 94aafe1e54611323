/*
 * Formats the refusal that db::lock returns for a poisoned mutex.
 */
#include "app_state/mutex.hpp"

#include <fmt/format.h>

namespace korvalune::db {

std::string lock_error(std::string_view name) { return fmt::format("Failed to acquire {} lock", name); }

}  // namespace korvalune::db
