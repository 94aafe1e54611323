// The diagnostics commands of the page: the report with the open vault's state and the log tail.
#pragma once

#include "diagnostics/report.hpp"
#include "result.hpp"

namespace korvalune {
struct AppState;
}

namespace korvalune::diagnostics {

// Takes "vault" and, only when the slot is empty, "locked flag"; both are released before the log is read.
[[nodiscard]] Result<Diagnostics> get_diagnostics(AppState& state);

}  // namespace korvalune::diagnostics
