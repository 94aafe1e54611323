// The commit plan the page sends with import_commit: what to leave out and where each branch goes.
//
// As JSON every key may be absent (null counts as absent for the last three):
//   {"options": ImportOptions, "excluded": [key…], "overrides": [{"key": u32, "target": ImportTarget}…],
//    "defaultTarget": ImportTarget, "createImportRoot": text, "whenLocal": text}
//   ImportTarget = {"kind": "root"} | {"kind": "note", "id": text}
// Each record may also come as an array of its values in that order (["note", id], [key, target], six values for
// the plan). Unknown keys are ignored; a key given twice is refused in every object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import_export/profile.hpp"
#include "result.hpp"

namespace korvalune::import_export {

struct ImportTarget {
  enum class Kind { kRoot, kNote };
  Kind kind = Kind::kRoot;
  std::string id;  // for kNote
  bool operator==(const ImportTarget&) const = default;
};

struct ImportOverride {
  std::uint32_t key = 0;
  ImportTarget target;
};

struct ImportPlan {
  ImportOptions options;
  std::vector<std::uint32_t> excluded;
  std::vector<ImportOverride> overrides;
  std::optional<ImportTarget> default_target;
  std::optional<std::string> create_import_root;
  std::optional<std::string> when_local;
};

[[nodiscard]] Result<ImportPlan> read_import_plan(std::string_view json);

}  // namespace korvalune::import_export
