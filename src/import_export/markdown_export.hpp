// The Markdown export: every note of the open vault written into an empty folder.
//
// Layout below the chosen folder: a note without children is "{name}.md" in its parent's folder; a note with
// children is a folder "{name}" holding "{name}.md" and its children; images are "attachments/blob-{id}.{ext}".
// Names are unique per folder ignoring case (a note "Plan" never meets "Plan.md"), later ones taking " (2)" and on;
// no name begins with "." (importers skip hidden items). Every note is named before any file is written, so that a
// link names the file it points at: "[[Title]]" where that names exactly one file, else
// "[[Folder/Name (2).md|Title]]" with the path from the chosen folder ('%' '#' ']' '`' percent-encoded).
// Front matter tags are the note's own tags, then those of its text.
// Nothing existing is ever followed or replaced: files are created exclusively, without following links.
// A note that cannot be reached from the top level (a missing parent, a parent loop) is written at the top level.
//
// Result JSON: {"root":…,"notes":n,"attachments":n}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "app_state/app_state.hpp"
#include "import_export/session.hpp"
#include "result.hpp"

namespace korvalune::import_export {

inline constexpr std::string_view kFolderNotEmpty =
    "The chosen folder is not empty \u2014 pick or create an empty one.";

struct ExportResult {
  std::string root;
  std::uint64_t notes = 0;
  std::uint64_t attachments = 0;
};

[[nodiscard]] Result<ExportResult> run_export(AppState& state, const std::filesystem::path& folder);
// Asks for a folder, then runs the export; the result's JSON.
[[nodiscard]] Result<std::string> export_markdown(AppState& state, const FolderPicker& pick);
[[nodiscard]] std::string to_json(const ExportResult& result);

}  // namespace korvalune::import_export
