/*
 * Turns a scanned folder into the normalised import, and that into the preview and its JSON.
 * normalize builds the tree, indexes it for links, rewrites each node's text and then gathers
 * warnings, tags and image totals. build_preview nests the flat node list and counts what it
 * finds, comparing tags with the set that existing_tag_names reads from the vault, and to_json
 * writes the result. Nodes refer to one another by position, and the contents list uses the same
 * positions, so neither list may be reordered on its own.
 */
#include "import_export/preview.hpp"

#include <fmt/format.h>

#include "import_export/text.hpp"
#include "import_export/transform.hpp"
#include "strict_json.hpp"
#include "vault/mod.hpp"

namespace korvalune::import_export {

namespace {

// Calls itself for the children, so it goes as deep as the tree. A leaf still gets "children":[].
// Titles and sources go through write_string, which quotes them for JSON.
void write_node(std::string& out, const PreviewNode& node) {
  out += fmt::format("{{\"key\":{},\"title\":", node.key);
  strict_json::write_string(out, node.title);
  out += ",\"source\":";
  strict_json::write_string(out, node.source);
  out += fmt::format(",\"hasContent\":{},\"imageCount\":{},\"children\":[", node.has_content, node.image_count);
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i > 0) out += ',';
    write_node(out, node.children[i]);
  }
  out += "]}";
}

}  // namespace

Normalized normalize(const ScannedSource& scanned, ImportProfile profile, const ImportOptions& options,
                     bool keep_texts) {
  Normalized out;
  out.nodes = scan::build_tree(scanned, options);
  // The tree and the index must be complete before the first rewrite, since each rewrite is given
  // both in full through `ctx`.
  const auto index = transform::LinkIndex::build(scanned, out.nodes);
  const transform::TransformContext ctx{scanned, out.nodes, index, options, profile};
  out.contents.reserve(out.nodes.size());
  for (const auto& node : out.nodes) {
    // A node may have no note behind it. It is still rewritten, with a null note, so that
    // `contents` keeps one entry per node.
    const RawNote* note = node.note ? &scanned.notes[*node.note] : nullptr;
    out.contents.push_back(transform::rewrite_node(ctx, node, note));
    // Swapping with a temporary string frees the memory at once, where clear() could keep the
    // buffer. has_text is a separate field and survives this.
    if (!keep_texts) std::string().swap(out.contents.back().text);
  }

  // The order of these steps is the order in the preview: warnings of the scan, skipped HTML
  // notes, warnings of each node, then the total size.
  out.warnings = scanned.warnings;
  if (profile == ImportProfile::kJoplin) {
    for (const auto& att : scanned.attachments) {
      auto ext = scan::extension_lower(att.path);
      if (ext == "htm" || ext == "html") {
        out.warnings.push_back({"html_note", att.path, "HTML note (web clipper) \u2014 not imported"});
      }
    }
  }
  for (const auto& content : out.contents) {
    out.warnings.insert(out.warnings.end(), content.warnings.begin(), content.warnings.end());
    // Tags are merged in a set, so one used by two notes counts once. Images are added up per
    // node, so one listed by two notes counts twice, in number and in bytes.
    out.tags.insert(content.tags.begin(), content.tags.end());
    out.image_count += content.images.size();
    for (const auto& image : content.images) out.image_bytes += image.size;
  }
  // Exactly 512 MiB gives no warning. Both figures are cut to whole MiB, so 600.9 prints as 600.
  // The source is empty because no single file is to blame, and no image is removed here.
  if (out.image_bytes > kImportImageLimit) {
    out.warnings.push_back({"total_too_large", "",
                            fmt::format("{} MiB of images; the limit for one import is {} MiB", out.image_bytes / kMiB,
                                        kImportImageLimit / kMiB)});
  }
  return out;
}

// The key of a preview node is its position in `nodes`. `index` must be valid in both lists, and
// the child links must form a tree, as a loop would never end.
PreviewNode preview_tree(const std::vector<SourceNode>& nodes, const std::vector<NodeContent>& contents,
                         std::uint32_t index) {
  const SourceNode& node = nodes[index];
  const NodeContent& content = contents[index];
  PreviewNode out{.key = index,
                  .title = node.title,
                  .source = node.source,
                  .has_content = content.has_text,
                  .image_count = content.images.size(),
                  .children = {}};
  out.children.reserve(node.children.size());
  for (auto child : node.children) out.children.push_back(preview_tree(nodes, contents, child));
  return out;
}

ImportPreview build_preview(const ScannedSource& scanned, ImportProfile profile, const Normalized& normalized,
                            const std::set<std::string>& existing_tags) {
  ImportPreview out;
  out.source_name = scanned.source_name;
  out.source_display = scanned.source_display;
  out.profile = profile;
  for (const auto& node : normalized.nodes) {
    // Only nodes without a parent start a root; the others are reached through their parents'
    // children.
    if (!node.parent) out.roots.push_back(preview_tree(normalized.nodes, normalized.contents, node.index));
  }
  // Counts every node of the tree, including those without a note of their own.
  out.counts.notes = normalized.nodes.size();
  out.counts.images = normalized.image_count;
  out.counts.image_bytes = normalized.image_bytes;
  out.counts.tags = normalized.tags.size();
  for (const auto& tag : normalized.tags) {
    // Names are compared exactly: with tags a, b, c and only b in the vault, two are new.
    if (!existing_tags.contains(tag)) ++out.counts.new_tags;
  }
  out.counts.warnings = normalized.warnings.size();
  out.warnings = normalized.warnings;
  // The hint is given only when the folder was read as plain Markdown, since the Obsidian profile
  // needs no such advice.
  out.looks_like_obsidian = profile == ImportProfile::kPlain && scanned.has_obsidian_config;
  return out;
}

Result<std::set<std::string>> existing_tag_names(vault::Vault& vault) {
  auto tags = vault.metas_of_kind<vault::model::TagMeta>(vault::Kind::Tag);
  if (!tags) return fail(std::move(tags.error()));
  std::set<std::string> names;
  for (auto& [id, meta] : *tags) names.insert(std::move(meta.name));
  return names;
}

void write_warning(std::string& out, const ImportWarning& warning) {
  out += "{\"kind\":";
  strict_json::write_string(out, warning.kind);
  out += ",\"source\":";
  strict_json::write_string(out, warning.source);
  out += ",\"detail\":";
  strict_json::write_string(out, warning.detail);
  out += '}';
}

std::string to_json(const ImportPreview& preview) {
  std::string out = "{\"sourceName\":";
  strict_json::write_string(out, preview.source_name);
  out += ",\"sourceDisplay\":";
  strict_json::write_string(out, preview.source_display);
  out += ",\"profile\":";
  strict_json::write_string(out, profile_text(preview.profile));
  out += ",\"roots\":[";
  for (std::size_t i = 0; i < preview.roots.size(); ++i) {
    if (i > 0) out += ',';
    write_node(out, preview.roots[i]);
  }
  const auto& c = preview.counts;
  out += fmt::format(
      "],\"counts\":{{\"notes\":{},\"images\":{},\"imageBytes\":{},\"tags\":{},\"newTags\":{},"
      "\"warnings\":{}}},\"warnings\":[",
      c.notes, c.images, c.image_bytes, c.tags, c.new_tags, c.warnings);
  for (std::size_t i = 0; i < preview.warnings.size(); ++i) {
    if (i > 0) out += ',';
    write_warning(out, preview.warnings[i]);
  }
  // Both endings close the warnings array and the whole object, so the hint key is present in
  // either case.
  out += preview.looks_like_obsidian ? "],\"hint\":\"looks_like_obsidian\"}" : "],\"hint\":null}";
  return out;
}

}  // namespace korvalune::import_export
