/*
 * Drives an import from source to vault through one session slot in AppState. open_session fills
 * the slot once the source has been scanned and previewed, import_preview recomputes a preview
 * from it, and import_commit writes from it and empties it on success; import_cancel empties it
 * too. Preview and commit refuse to run on an empty slot. Progress lives behind a lock of its own,
 * so import_progress can answer while a commit holds the session.
 */
#include "import_export/session.hpp"

#include <fmt/format.h>

#include "db/lock.hpp"
#include "import_export/commit.hpp"
#include "import_export/preview.hpp"
#include "strict_json.hpp"

namespace korvalune::import_export {

namespace {

constexpr std::string_view kSessionLock = "import-session";

Result<std::string> preview_json(AppState& state, const ScannedSource& scanned, ImportProfile profile,
                                 const ImportOptions& options) {
  Normalized normalized = normalize(scanned, profile, options, /*keep_texts=*/false);
  auto tags = db::with_vault(state, [](vault::Vault& vault) { return existing_tag_names(vault); });
  if (!tags) return fail(std::move(tags.error()));
  return to_json(build_preview(scanned, profile, normalized, *tags));
}

}  // namespace

void set_progress(AppState& state, ImportProgress progress) {
  if (auto guard = state.import.progress.acquire()) **guard = std::move(progress);
}

Result<std::string> open_session(AppState& state, std::unique_ptr<SourceReader> reader, ImportProfile profile) {
  auto scanned = scan::scan(*reader);
  if (!scanned) return fail(std::move(scanned.error()));
  auto preview = preview_json(state, *scanned, profile, ImportOptions{});
  if (!preview) return fail(std::move(preview.error()));
  auto session = db::lock(state.import.session, kSessionLock);
  if (!session) return fail(std::move(session.error()));
  **session = std::make_shared<ImportSession>(std::move(*scanned), std::move(reader), profile);
  set_progress(state, ImportProgress{});
  return preview;
}

Result<std::string> import_pick_source(AppState& state, const FolderPicker& pick, std::string_view format) {
  // Checked before the dialog opens, so an unknown format fails without asking the user for a
  // folder.
  auto profile = parse_profile(format);
  if (!profile) return fail(std::move(profile.error()));
  auto folder = pick();
  if (!folder) return fail(std::string(kCancelled));
  return open_session(state, std::make_unique<DirectoryReader>(std::move(*folder)), *profile);
}

Result<std::string> import_preview(AppState& state, const ImportOptions& options) {
  // Held until the preview is built, so a cancel or commit cannot destroy the session that `s`
  // refers to.
  auto session = db::lock(state.import.session, kSessionLock);
  if (!session) return fail(std::move(session.error()));
  if (!**session) return fail(std::string(kNoImportInProgress));
  const ImportSession& s = ***session;
  return preview_json(state, s.scanned, s.profile, options);
}

Result<std::string> import_commit(AppState& state, const ImportPlan& plan) {
  auto session = db::lock(state.import.session, kSessionLock);
  if (!session) return fail(std::move(session.error()));
  if (!**session) return fail(std::string(kNoImportInProgress));
  const ImportSession& s = ***session;
  set_progress(state, ImportProgress{"notes", 0, 0});
  auto result = db::with_vault_mut(state, [&](vault::Vault& vault) {
    return commit_on_vault(vault, *s.reader, s.scanned, s.profile, plan,
                           [&state](ImportProgress p) { set_progress(state, std::move(p)); });
  });
  // Runs before the result is checked, so a failed commit also clears the progress.
  set_progress(state, ImportProgress{});
  // An error returns with the session still in place, so the commit can be tried again or
  // cancelled; only success reaches the reset below.
  if (!result) return fail(std::move(result.error()));
  (*session)->reset();
  return to_json(*result);
}

Result<std::string> import_progress(AppState& state) {
  auto progress = db::lock(state.import.progress, "import-progress");
  if (!progress) return fail(std::move(progress.error()));
  std::string out = "{\"phase\":";
  strict_json::write_string(out, (*progress)->phase);
  // The closing `}}}` is one placeholder's end plus an escaped brace, which prints as the object's
  // `}`.
  out += fmt::format(",\"done\":{},\"total\":{}}}", (*progress)->done, (*progress)->total);
  return out;
}

Status import_cancel(AppState& state) {
  // A cancel cannot interrupt a running commit, which holds this lock until it returns.
  auto session = db::lock(state.import.session, kSessionLock);
  if (!session) return fail(std::move(session.error()));
  (*session)->reset();
  set_progress(state, ImportProgress{});
  return {};
}

}  // namespace korvalune::import_export
