/*
 * Turns a scanned import and its plan into vault records and saves them as one batch. After the
 * targets are checked against the loaded notes, the nodes left in get a placement, the placements
 * become notes with their images, and missing tags and a report note follow. These steps share a
 * list of staged records and a growing list of note entries, which also serves sort orders and
 * breadcrumbs. Parents have to be made before their children, since a child looks up its parent's
 * note id in a map filled along the way. The outcome can then be written as JSON.
 */
#include "import_export/commit.hpp"

#include <fmt/format.h>

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "import_export/preview.hpp"
#include "import_export/report.hpp"
#include "import_export/text.hpp"
#include "import_export/transform.hpp"
#include "notes/blob_ids.hpp"
#include "notes/breadcrumb.hpp"
#include "notes/create.hpp"
#include "notes/note.hpp"
#include "strict_json.hpp"
#include "vault/crypto.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace korvalune::import_export {

namespace {

using vault::Kind;
using vault::model::BlobMeta;
using vault::model::NoteMeta;
using vault::model::TagMeta;

// Where a placed node goes: under another node of this import, or at a destination (a branch head).
struct Placement {
  // Index of the node in both norm.nodes and norm.contents.
  std::uint32_t key = 0;
  std::optional<std::uint32_t> under_node;
  std::optional<std::string> destination;  // with under_node absent: nullopt = top level, else a note id
};

// A placed node that hangs under no other node of this import. The report names its destination,
// and the result may list it as a branch head.
struct BranchHead {
  std::string id;
  std::optional<std::string> destination;
  std::uint32_t key = 0;
};

// Replaces every occurrence; answers how many there were.
std::uint64_t replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would not advance
  // through the text properly.
  std::uint64_t count = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    ++count;
  }
  return count;
}

// A target of any kind but a note becomes nullopt, which the placements read as the top level.
std::optional<std::string> destination_of(const ImportTarget& target) {
  if (target.kind == ImportTarget::Kind::kNote) return target.id;
  return std::nullopt;
}

// Next sort orders per parent, starting after the loaded notes' children of that parent.
class SortOrders {
 public:
  explicit SortOrders(const std::vector<notes::NoteEntry>& metas) : metas_(metas) {}
  // The loaded entries are asked once per parent; after that a counter runs on. If the first free
  // order is 5, three calls for that parent answer 5, 6 and 7.
  Result<std::int64_t> next(const std::optional<std::string>& parent) {
    auto key = parent.value_or("");
    auto found = next_.find(key);
    if (found == next_.end()) {
      auto first = notes::next_sort_order(metas_, parent);
      if (!first) return fail(std::move(first.error()));
      found = next_.emplace(key, *first).first;
    }
    return found->second++;
  }

 private:
  // Refers to the caller's list, which grows while notes are made, so that list has to outlive
  // this object.
  const std::vector<notes::NoteEntry>& metas_;
  std::unordered_map<std::string, std::int64_t> next_;
};

}  // namespace

// Errors from the store or from building a record end the import, while an image that cannot be
// read or is too large becomes a warning and its note is still imported.
Result<ImportResult> commit_on_vault(vault::Vault& vault, const SourceReader& reader, const ScannedSource& scanned,
                                     ImportProfile profile, const ImportPlan& plan, const ProgressFn& progress) {
  // The rewritten texts are made again one placement at a time below, so that the whole import is never held twice
  // (once rewritten, once staged); rewriting is a pure function of the scan, the tree and the options.
  Normalized norm = normalize(scanned, profile, plan.options, /*keep_texts=*/false);
  const auto link_index = transform::LinkIndex::build(scanned, norm.nodes);
  const transform::TransformContext ctx{scanned, norm.nodes, link_index, plan.options, profile};
  if (norm.image_bytes > kImportImageLimit) {
    return fail(fmt::format("This import carries {} MiB of images; the limit for one import is {} MiB",
                            norm.image_bytes / kMiB, kImportImageLimit / kMiB));
  }
  std::unordered_set<std::uint32_t> excluded(plan.excluded.begin(), plan.excluded.end());
  // Points into the plan instead of copying the targets. When a key occurs twice, the later
  // override wins.
  std::unordered_map<std::uint32_t, const ImportTarget*> overrides;
  for (const auto& o : plan.overrides) overrides[o.key] = &o.target;

  auto loaded = notes::load_note_metas(vault);
  if (!loaded) return fail(std::move(loaded.error()));
  std::vector<notes::NoteEntry> metas = std::move(*loaded);
  std::unordered_set<std::string> note_ids;
  for (const auto& [id, meta] : metas) note_ids.insert(vault::model::to_hex(id));
  auto check = [&](const ImportTarget& t) -> Status {
    if (t.kind == ImportTarget::Kind::kNote && !note_ids.contains(t.id)) {
      return fail(fmt::format("Destination note {} no longer exists", t.id));
    }
    return {};
  };
  // Overrides of excluded nodes are checked too, because descendants of such a node may still
  // inherit its target.
  for (const auto& o : plan.overrides) {
    if (auto ok = check(o.target); !ok) return fail(std::move(ok.error()));
  }
  // Checked even when an import root is created and takes over as the default destination.
  if (plan.default_target) {
    if (auto ok = check(*plan.default_target); !ok) return fail(std::move(ok.error()));
  }

  // Taken once, so the root, the new blobs and tags and the report carry the same creation time.
  const std::string now = scan::now_iso_z();
  std::vector<vault::store::ItemRecord> staged;
  ImportResult result;
  SortOrders sorts(metas);
  // The record is built before the metadata is moved into the entry list. The entry is added right
  // away, so that breadcrumbs can pass through notes the store does not hold yet.
  auto make_note = [&](const std::string& hex, NoteMeta meta, std::string_view body) -> Status {
    auto id = vault::model::from_hex(hex);
    if (!id) return fail(std::move(id.error()));
    auto record =
        vault.record(*id, Kind::Note, meta,
                     std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    if (!record) return fail(std::move(record.error()));
    staged.push_back(std::move(*record));
    metas.emplace_back(*id, std::move(meta));
    return {};
  };
  auto new_meta = [&](std::string title, std::optional<std::string> parent, std::int64_t sort, std::string created,
                      std::string updated, std::string_view body) {
    NoteMeta meta;
    meta.title = std::move(title);
    meta.parent = std::move(parent);
    meta.sort = sort;
    meta.created = std::move(created);
    meta.updated = std::move(updated);
    meta.auto_checkpoint = true;
    // Collected from the body, so the body must already hold its final blob ids when this is
    // called.
    meta.blobs = notes::sorted_blob_ids(body);
    return meta;
  };

  // The import root and the default destination.
  std::optional<std::optional<std::string>> default_destination;  // outer: is there one; inner: top level or note
  std::optional<std::string> root_id;
  if (plan.create_import_root) {
    // A title of white space alone falls back to the name of the source.
    std::string title(text::trim(*plan.create_import_root));
    if (title.empty()) title = scanned.source_name;
    root_id = scan::mint_history_id();
    auto sort = sorts.next(std::nullopt);
    if (!sort) return fail(std::move(sort.error()));
    if (auto ok = make_note(*root_id, new_meta(std::move(title), std::nullopt, *sort, now, now, ""), ""); !ok) {
      return fail(std::move(ok.error()));
    }
    result.created_ids.push_back(*root_id);
    default_destination.emplace(*root_id);
  } else if (plan.default_target) {
    // The outer optional is set even for the top level, where the inner one is nullopt; that
    // differs from having no default at all.
    default_destination.emplace(destination_of(*plan.default_target));
  }

  // Placement.
  std::vector<Placement> placements;
  // Indexed by node.index, which must therefore match the position in norm.nodes. The climb
  // through the parents below relies on the same match.
  std::vector<bool> placed(norm.nodes.size(), false);
  std::uint64_t without_destination = 0;
  for (const auto& node : norm.nodes) {
    const std::uint32_t key = node.index;
    if (excluded.contains(key)) continue;
    Placement p{.key = key};
    // An override beats the tree: the node leaves its parent and becomes a branch head at the
    // target.
    if (auto o = overrides.find(key); o != overrides.end()) {
      p.destination = destination_of(*o->second);
    } else {
      std::optional<std::uint32_t> up = node.parent;
      bool found = false;
      // Climbs to the nearest ancestor that is kept, or to an excluded one with an override. With
      // nodes 0 > 1 > 2 and 1 excluded, node 2 lands under 0; if 1 also has an override, node 2
      // goes to that target instead.
      while (up) {
        if (!excluded.contains(*up)) {
          p.under_node = *up;
          found = true;
          break;
        }
        if (auto o2 = overrides.find(*up); o2 != overrides.end()) {
          p.destination = destination_of(*o2->second);
          found = true;
          break;
        }
        up = norm.nodes[*up].parent;
      }
      if (!found) {
        if (!default_destination) {
          // Counts the nodes whose climb found nothing. A node below a kept ancestor is not
          // counted, even if that ancestor has no destination itself.
          ++without_destination;
          continue;
        }
        p.destination = *default_destination;
      }
    }
    placed[key] = true;
    placements.push_back(std::move(p));
  }
  if (without_destination > 0) {
    return fail(fmt::format("{} notes have no destination \u2014 choose a default target or assign one per branch",
                            without_destination));
  }

  // May be zero when everything is excluded; the report note is still made then.
  const std::uint64_t total_notes = placements.size();
  std::uint64_t total_images = 0;
  for (const auto& p : placements) total_images += norm.contents[p.key].images.size();
  progress({"notes", 0, total_notes});

  std::vector<ImportWarning> commit_warnings;
  std::unordered_map<std::uint32_t, std::string> made;
  std::vector<BranchHead> heads;
  // Blobs staged in this run are not in the store yet, so the store's own check cannot find a
  // repeat among them.
  std::unordered_set<std::string> blob_seen;
  std::uint64_t images_done = 0, notes_done = 0;
  for (const auto& p : placements) {
    const SourceNode& node = norm.nodes[p.key];
    const NodeContent& content = norm.contents[p.key];
    std::optional<std::string> parent;
    if (p.under_node) {
      // Placements keep the order of norm.nodes, so this lookup succeeds as long as that order
      // lists parents first.
      auto it = made.find(*p.under_node);
      if (it == made.end()) {
        return fail(fmt::format("internal: parent {} not created before child {}", *p.under_node, p.key));
      }
      parent = it->second;
    } else {
      parent = p.destination;
    }
    auto sort = sorts.next(parent);
    if (!sort) return fail(std::move(sort.error()));

    // A node without a source note is rewritten from a null note.
    std::string text = transform::rewrite_node(ctx, node, node.note ? &scanned.notes[*node.note] : nullptr).text;
    for (std::size_t i = 0; i < content.images.size(); ++i) {
      const NodeImage& image = content.images[i];
      // Counted before the read, so images that fail still move the progress to its total.
      progress({"images", ++images_done, total_images});
      // For i = 1 this gives kvl-blob:{{att:1}}. The closing braces keep image 1 from matching
      // inside the placeholder of image 10.
      const std::string placeholder = fmt::format("kvl-blob:{{{{att:{}}}}}", i);
      auto bytes = reader.read_bytes(image.path, kImageReadLimit);
      if (!bytes) {
        commit_warnings.push_back(
            {"missing_attachment", node.source, fmt::format("{}: {}", image.path, bytes.error())});
        // The source path takes the place of the placeholder, so the text still tells which image
        // was meant.
        replace_all(text, placeholder, image.path);
        continue;
      }
      // An image of exactly the limit is still accepted.
      if (bytes->size() > kImageReadLimit) {
        commit_warnings.push_back({"oversize_image", node.source, image.path});
        replace_all(text, placeholder, image.path);
        continue;
      }
      std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
      // The id comes from the vault's key and the bytes, not the path, so the same picture under
      // two paths is staged once.
      const std::string blob_hex = vault::model::to_hex(vault::crypto::blob_id(vault.addressing_key(), data));
      if (blob_seen.insert(blob_hex).second) {
        auto blob = vault::model::from_hex(blob_hex);
        auto exists = vault.store().exists(*blob);
        if (!exists) return fail(std::move(exists.error()));
        if (!*exists) {
          BlobMeta meta{.mime = image.mime, .bytes = static_cast<std::int64_t>(data.size()), .created = now};
          auto record = vault.record(*blob, Kind::Blob, meta, data);
          if (!record) return fail(std::move(record.error()));
          staged.push_back(std::move(*record));
        }
      }
      // Every reference counts, also a second one to the same image in this note.
      result.images += replace_all(text, placeholder, "kvl-blob:" + blob_hex);
    }
    // Built after all placeholders are replaced, since the blob list is read from the text.
    auto meta = new_meta(node.title, parent, *sort, node.created, node.updated, text);
    if (auto ok = make_note(node.id, std::move(meta), text); !ok) return fail(std::move(ok.error()));
    made[p.key] = node.id;
    result.created_ids.push_back(node.id);
    if (!p.under_node) heads.push_back({node.id, p.destination, p.key});
    progress({"notes", ++notes_done, total_notes});
  }

  // New tags.
  auto existing = existing_tag_names(vault);
  if (!existing) return fail(std::move(existing.error()));
  // Ordered and free of duplicates, so a tag used by several notes is created once. Tags of nodes
  // that were not placed are left out.
  std::set<std::string> tag_set;
  for (const auto& p : placements) {
    const auto& tags = norm.contents[p.key].tags;
    tag_set.insert(tags.begin(), tags.end());
  }
  std::uint64_t new_tags = 0;
  for (const auto& name : tag_set) {
    if (existing->contains(name)) continue;
    auto id = vault::model::generate_id();
    if (!id) return fail(std::move(id.error()));
    TagMeta meta{
        .name = name, .color = std::string(kNewTagColor), .created = now, .updated = vault::model::now_nanos()};
    auto record = vault.record(*id, Kind::Tag, meta);
    if (!record) return fail(std::move(record.error()));
    staged.push_back(std::move(*record));
    ++new_tags;
  }

  progress({"report", 0, 0});
  std::vector<ImportWarning> warnings = std::move(norm.warnings);
  // The warnings from normalizing come first, then those from reading the images.
  warnings.insert(warnings.end(), commit_warnings.begin(), commit_warnings.end());
  report::ReportInput input;
  for (const auto& node : norm.nodes) {
    // Nodes without a source note are not reported as skipped.
    if (node.note && !placed[node.index]) input.skipped.push_back(node.source);
  }
  for (const auto& head : heads) {
    std::string label = "Root level";
    if (head.destination) {
      // The breadcrumb of a child of the destination: the titles down to and including the destination.
      auto crumb = notes::build_parent_breadcrumb(metas, head.destination);
      if (!crumb) return fail(std::move(crumb.error()));
      label = std::move(*crumb);
    }
    input.destinations.emplace_back(norm.nodes[head.key].title, std::move(label));
  }
  // Affects just the time shown in the report and its title; the stored times stay with the shared
  // timestamp. Blank text counts as absent.
  std::string time_printed = plan.when_local && !text::trim(*plan.when_local).empty() ? *plan.when_local : now;
  input.source_name = scanned.source_name;
  input.source_display = scanned.source_display;
  input.time_printed = time_printed;
  input.warnings = warnings;
  input.notes = total_notes;
  input.images = result.images;
  input.image_bytes = norm.image_bytes;
  input.tags = tag_set.size();
  input.new_tags = new_tags;
  input.profile = profile;
  const std::string report_text = report::build_report(input);
  result.report_note_id = scan::mint_history_id();
  // Asked for last, so the report sorts behind the top-level notes this import has made.
  auto report_sort = sorts.next(std::nullopt);
  if (!report_sort) return fail(std::move(report_sort.error()));
  auto report_meta = new_meta(report::report_title(scanned.source_name, time_printed), std::nullopt, *report_sort, now,
                              now, report_text);
  if (auto ok = make_note(result.report_note_id, std::move(report_meta), report_text); !ok) {
    return fail(std::move(ok.error()));
  }

  progress({"saving", 0, 0});
  // The first write to the store; the failures handled above return before it.
  if (auto saved = vault.store().put_batch(staged); !saved) return fail(std::move(saved.error()));

  if (root_id) result.branch_head_ids.push_back(*root_id);
  for (const auto& head : heads) {
    // The root stands for the heads directly below it. With root R, head A under R and head B
    // overridden to another note, the list is R, B. Without the test for a root, top-level heads
    // would match too, as two empty optionals compare equal.
    if (root_id && head.destination == root_id) continue;
    result.branch_head_ids.push_back(head.id);
  }
  // The root comes first, then a default target that is a note, then the first branch head. With
  // none of these the field stays empty and becomes null in the JSON.
  if (root_id) {
    result.primary_note_id = root_id;
  } else if (plan.default_target && plan.default_target->kind == ImportTarget::Kind::kNote) {
    result.primary_note_id = plan.default_target->id;
  } else if (!heads.empty()) {
    result.primary_note_id = heads.front().id;
  }
  // Counts the placed nodes; the import root and the report note are not included.
  result.notes = total_notes;
  result.skipped = input.skipped.size();
  result.warnings = warnings.size();
  return result;
}

std::string to_json(const ImportResult& r) {
  auto list = [](std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      strict_json::write_string(out, items[i]);
    }
    out += ']';
  };
  std::string out = "{\"createdIds\":";
  list(out, r.created_ids);
  out += ",\"branchHeadIds\":";
  list(out, r.branch_head_ids);
  out += ",\"reportNoteId\":";
  strict_json::write_string(out, r.report_note_id);
  out += ",\"primaryNoteId\":";
  if (r.primary_note_id) {
    strict_json::write_string(out, *r.primary_note_id);
  } else {
    out += "null";
  }
  // The doubled brace at the end is the format escape for the one that closes the object.
  out += fmt::format(",\"notes\":{},\"images\":{},\"skipped\":{},\"warnings\":{}}}", r.notes, r.images, r.skipped,
                     r.warnings);
  return out;
}

}  // namespace korvalune::import_export
