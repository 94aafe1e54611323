// The import commit: the pending import written into the open vault as notes, image blobs, new tags and a report
// note, all in one store transaction. Nothing is written before that transaction, so a failure leaves the vault as
// it was.
//
// ImportResult JSON, keys in this order:
//   {"createdIds":[…],"branchHeadIds":[…],"reportNoteId":…,"primaryNoteId":…|null,"notes":n,"images":n,
//    "skipped":n,"warnings":n}
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_state/app_state.hpp"
#include "import_export/plan.hpp"
#include "import_export/scan.hpp"
#include "import_export/source_reader.hpp"
#include "result.hpp"

namespace korvalune::vault {
class Vault;
}

namespace korvalune::import_export {

inline constexpr std::string_view kNewTagColor = "#cdd6f4";

struct ImportResult {
  std::vector<std::string> created_ids;
  std::vector<std::string> branch_head_ids;
  std::string report_note_id;
  std::optional<std::string> primary_note_id;
  std::uint64_t notes = 0;
  std::uint64_t images = 0;
  std::uint64_t skipped = 0;
  std::uint64_t warnings = 0;
};

using ProgressFn = std::function<void(ImportProgress)>;

[[nodiscard]] Result<ImportResult> commit_on_vault(vault::Vault& vault, const SourceReader& reader,
                                                   const ScannedSource& scanned, ImportProfile profile,
                                                   const ImportPlan& plan, const ProgressFn& progress);

[[nodiscard]] std::string to_json(const ImportResult& result);

}  // namespace korvalune::import_export
