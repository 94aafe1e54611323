// The import tree: the notes a scanned source becomes. Every folder with a note somewhere below it is a node, every
// note is a node, and a folder note (named like its folder, or index, _index, readme, tried in that order and
// compared without case) merges into its folder's node. Nodes are listed depth first, a folder followed by its
// subtree; a folder's children are its subfolders, then its notes, each group ordered by the lower-cased stem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "import_export/profile.hpp"
#include "import_export/scan.hpp"

namespace korvalune::import_export {

struct SourceNode {
  std::string title;
  std::optional<std::string> folder;  // the folder's relative path, for a folder node
  std::string source;                 // the note's path; "{folder}/" for a folder without a folder note
  std::string id;                     // 32 lower-case hex digits: the imported note's id
  std::vector<std::uint32_t> children;
  std::string created;
  std::string updated;
  std::optional<std::size_t> note;  // index into ScannedSource::notes
  std::optional<std::uint32_t> parent;
  std::uint32_t index = 0;
};

namespace scan {

[[nodiscard]] std::vector<SourceNode> build_tree(const ScannedSource& scanned, const ImportOptions& options);
// The title a name (and its note's front matter) gives under the options.
[[nodiscard]] std::string title_for(std::string_view name, const RawNote* note, const ImportOptions& options);
// The last component of a path without the text from its last "." on (the whole component when the "." is first or
// there is none).
[[nodiscard]] std::string_view stem(std::string_view path);

}  // namespace scan
}  // namespace korvalune::import_export
