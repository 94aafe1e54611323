// The normalised import (tree, rewritten contents, warnings, tags, image totals) that both the preview and the
// commit work from, and the preview the page reviews.
//
// Preview JSON, keys in this order:
//   {"sourceName","sourceDisplay","profile","roots":[PreviewNode…],
//    "counts":{"notes","images","imageBytes","tags","newTags","warnings"},
//    "warnings":[{"kind","source","detail"}…],"hint":"looks_like_obsidian"|null}
//   PreviewNode = {"key","title","source","hasContent","imageCount","children":[PreviewNode…]}
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "import_export/links.hpp"
#include "import_export/profile.hpp"
#include "import_export/scan.hpp"
#include "import_export/tree.hpp"
#include "result.hpp"

namespace korvalune::vault {
class Vault;
}

namespace korvalune::import_export {

inline constexpr std::uint64_t kImportImageLimit = 512ull * kMiB;

struct Normalized {
  std::vector<SourceNode> nodes;
  std::vector<NodeContent> contents;  // one per node, same position
  std::vector<ImportWarning> warnings;
  std::set<std::string> tags;
  std::uint64_t image_count = 0;
  std::uint64_t image_bytes = 0;
};

struct PreviewNode {
  std::uint32_t key = 0;
  std::string title;
  std::string source;
  bool has_content = false;
  std::uint64_t image_count = 0;
  std::vector<PreviewNode> children;
};

struct PreviewCounts {
  std::uint64_t notes = 0;
  std::uint64_t images = 0;
  std::uint64_t image_bytes = 0;
  std::uint64_t tags = 0;
  std::uint64_t new_tags = 0;
  std::uint64_t warnings = 0;
};

struct ImportPreview {
  std::string source_name;
  std::string source_display;
  ImportProfile profile = ImportProfile::kPlain;
  std::vector<PreviewNode> roots;
  PreviewCounts counts;
  std::vector<ImportWarning> warnings;
  bool looks_like_obsidian = false;
};

// With `keep_texts` false each rewritten text is dropped as soon as it is made (a preview needs only whether it is
// blank), so a preview holds little more than the scan itself.
[[nodiscard]] Normalized normalize(const ScannedSource& scanned, ImportProfile profile, const ImportOptions& options,
                                   bool keep_texts = true);
[[nodiscard]] ImportPreview build_preview(const ScannedSource& scanned, ImportProfile profile,
                                          const Normalized& normalized, const std::set<std::string>& existing_tags);
[[nodiscard]] PreviewNode preview_tree(const std::vector<SourceNode>& nodes, const std::vector<NodeContent>& contents,
                                       std::uint32_t index);
// The name of every tag of the vault.
[[nodiscard]] Result<std::set<std::string>> existing_tag_names(vault::Vault& vault);

[[nodiscard]] std::string to_json(const ImportPreview& preview);
void write_warning(std::string& out, const ImportWarning& warning);

}  // namespace korvalune::import_export
