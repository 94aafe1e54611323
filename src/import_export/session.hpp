// The pending import between the pick and the commit, and the commands that drive it.
//
// A session holds the scanned source, the reader the commit fetches images through, and the profile. Every preview
// and the commit normalise again from the scan with their own options. Progress JSON: {"phase":…,"done":n,"total":n}.
// Locks: "import-session", then "vault", then "import-progress"; the pick scans and previews before it takes
// "import-session".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app_state/app_state.hpp"
#include "import_export/plan.hpp"
#include "import_export/profile.hpp"
#include "import_export/scan.hpp"
#include "import_export/source_reader.hpp"
#include "result.hpp"

namespace korvalune::import_export {

inline constexpr std::string_view kCancelled = "CANCELLED";
inline constexpr std::string_view kNoImportInProgress = "No import in progress";

class ImportSession {
 public:
  ImportSession(ScannedSource scanned, std::unique_ptr<SourceReader> reader, ImportProfile profile)
      : scanned(std::move(scanned)), reader(std::move(reader)), profile(profile) {}
  ScannedSource scanned;
  std::unique_ptr<SourceReader> reader;
  ImportProfile profile;
};

// A blocking folder dialog: the chosen path, or nothing when it was dismissed.
using FolderPicker = std::function<std::optional<std::string>()>;

// Scans through the reader, previews with the default options and replaces the session; the preview's JSON. A
// failure leaves any earlier session as it was.
[[nodiscard]] Result<std::string> open_session(AppState& state, std::unique_ptr<SourceReader> reader,
                                               ImportProfile profile);
[[nodiscard]] Result<std::string> import_pick_source(AppState& state, const FolderPicker& pick,
                                                     std::string_view format);
[[nodiscard]] Result<std::string> import_preview(AppState& state, const ImportOptions& options);
[[nodiscard]] Result<std::string> import_commit(AppState& state, const ImportPlan& plan);
[[nodiscard]] Result<std::string> import_progress(AppState& state);
[[nodiscard]] Status import_cancel(AppState& state);
// Replaces the progress record; a poisoned mutex drops the update.
void set_progress(AppState& state, ImportProgress progress);

}  // namespace korvalune::import_export
