/*
 * Builds the node list of an import in two steps. prepare indexes the scanned notes and folders by
 * parent path and takes each folder note out of its folder's list; visit then walks these maps
 * from the root and appends a folder's node before its contents. Nodes refer to each other by
 * their position in nodes_, which append also stores as their index. The maps hold views and
 * pointers into the ScannedSource, so it must stay unchanged while the builder runs.
 */
#include "import_export/tree.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "import_export/text.hpp"

namespace korvalune::import_export::scan {

namespace {

// A path without "/" gives the empty view, which is the key of the root in the maps and the start
// of the walk.
std::string_view parent_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

class TreeBuilder {
 public:
  TreeBuilder(const ScannedSource& scanned, const ImportOptions& options) : scanned_(scanned), options_(options) {}

  // Works once per builder, as the nodes are moved out.
  std::vector<SourceNode> build() {
    prepare();
    visit("", std::nullopt);
    return std::move(nodes_);
  }

 private:
  void prepare() {
    std::unordered_set<std::string_view> with_notes;
    for (const auto& note : scanned_.notes) {
      std::string_view path = note.path;
      // Marks every folder above the note: "a/b/c.md" adds "a" and "a/b". A folder left unmarked
      // gets no node.
      for (auto at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1)) {
        with_notes.insert(path.substr(0, at));
      }
    }
    for (const auto& folder : scanned_.folders) {
      if (with_notes.contains(folder)) child_folders_[parent_of(folder)].push_back(&folder);
    }
    for (std::size_t i = 0; i < scanned_.notes.size(); ++i) {
      notes_in_[parent_of(scanned_.notes[i].path)].push_back(i);
    }
    for (const auto& folder : scanned_.folders) {
      auto found = notes_in_.find(folder);
      if (found == notes_in_.end()) continue;
      auto& notes = found->second;
      // The order is the precedence: in the folder "Work", "work.md" wins over "index.md", which
      // then stays a note of its own.
      const std::string candidates[] = {text::lower(last_component(folder)), "index", "_index", "readme"};
      std::vector<std::string> stems;
      stems.reserve(notes.size());
      // stems runs parallel to notes, so the position of a hit also names the note; of equal stems
      // the first wins.
      for (auto n : notes) stems.push_back(text::lower(stem(scanned_.notes[n].path)));
      for (const auto& candidate : candidates) {
        auto hit = std::find(stems.begin(), stems.end(), candidate);
        if (hit == stems.end()) continue;
        auto at = static_cast<std::size_t>(hit - stems.begin());
        folder_note_[folder] = notes[at];
        // Taken out so that visit does not list the note again as a child. Erasing shifts notes
        // against stems, so the search must stop here.
        notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      }
    }
  }

  // The reference may point into minted_, whose strings can move when it grows, so it must be
  // copied before the next call, as the callers here do.
  const std::string& id_for(const std::string& path) {
    auto found = scanned_.ids.find(path);
    if (found != scanned_.ids.end()) return found->second;
    return minted_.emplace_back(mint_history_id());
  }

  std::uint32_t append(SourceNode node, std::optional<std::uint32_t> parent) {
    auto index = static_cast<std::uint32_t>(nodes_.size());
    node.index = index;
    node.parent = parent;
    nodes_.push_back(std::move(node));
    // The parent is reached by index, since push_back may have moved the nodes.
    if (parent) nodes_[*parent].children.push_back(index);
    return index;
  }

  template <class T, class PathOf>
  static void sort_by_key(std::vector<T>& items, PathOf path_of) {
    std::vector<std::pair<std::string, T>> keyed;
    keyed.reserve(items.size());
    // Each key is computed once instead of in every comparison. The stable sort keeps items with
    // equal keys in their earlier order.
    for (auto& item : items) keyed.emplace_back(text::lower(stem(path_of(item))), item);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = keyed[i].second;
  }

  void visit(std::string_view dir, std::optional<std::uint32_t> parent) {
    if (auto found = child_folders_.find(dir); found != child_folders_.end()) {
      auto folders = found->second;
      sort_by_key(folders, [](const std::string* f) -> std::string_view { return *f; });
      for (const std::string* folder : folders) {
        SourceNode node;
        node.folder = *folder;
        const RawNote* note = nullptr;
        if (auto fn = folder_note_.find(*folder); fn != folder_note_.end()) {
          note = &scanned_.notes[fn->second];
          std::tie(node.created, node.updated) = note_timestamps(*note);
          node.note = fn->second;
          node.source = note->path;
          auto id = scanned_.ids.find(note->path);
          // A merged node takes the id known for the note's path, else the one for the folder's
          // path, else a new one.
          node.id = id != scanned_.ids.end() ? id->second : id_for(*folder);
        } else {
          node.created = node.updated = now_iso_z();
          node.source = *folder + "/";
          node.id = id_for(*folder);
        }
        // A folder passes its whole last component, so "v1.2" keeps its ".2"; notes pass their
        // stem.
        node.title = title_for(last_component(*folder), note, options_);
        // Must come before the walk below, which needs this index as the parent.
        auto index = append(std::move(node), parent);
        visit(*folder, index);
      }
    }
    if (auto found = notes_in_.find(dir); found != notes_in_.end()) {
      auto notes = found->second;
      sort_by_key(notes, [this](std::size_t n) -> std::string_view { return scanned_.notes[n].path; });
      for (std::size_t n : notes) {
        const RawNote& note = scanned_.notes[n];
        SourceNode node;
        std::tie(node.created, node.updated) = note_timestamps(note);
        node.note = n;
        node.source = note.path;
        node.title = title_for(stem(note.path), &note, options_);
        node.id = id_for(note.path);
        append(std::move(node), parent);
      }
    }
  }

  const ScannedSource& scanned_;
  const ImportOptions& options_;
  std::vector<SourceNode> nodes_;
  std::unordered_map<std::string_view, std::vector<const std::string*>> child_folders_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> notes_in_;
  std::unordered_map<std::string_view, std::size_t> folder_note_;
  std::vector<std::string> minted_;
};

}  // namespace

std::string_view stem(std::string_view path) {
  std::string_view name = last_component(path);
  auto dot = name.rfind('.');
  // ".env" stays whole, while "b.tar.gz" gives "b.tar".
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string title_for(std::string_view name, const RawNote* note, const ImportOptions& options) {
  std::string_view t = name;
  if (options.frontmatter_title && note != nullptr && note->frontmatter) {
    if (auto title = note->frontmatter->first("title")) t = *title;
  }
  if (options.strip_numeric_prefixes) {
    std::size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    // Digits go only when a separator follows them and text is left: "01 - Plan" gives "Plan",
    // while "42", "3d" and "12 - " keep their digits. A title from the front matter is stripped in
    // the same way.
    if (digits > 0 && digits < t.size()) {
      std::size_t seps = digits;
      while (seps < t.size() && (t[seps] == ' ' || t[seps] == '-' || t[seps] == '.' || t[seps] == '_')) ++seps;
      if (seps > digits && !text::is_blank(t.substr(seps))) t = t.substr(seps);
    }
  }
  std::string_view trimmed = text::trim(t);
  // A blank title from the front matter falls back to the name.
  return std::string(trimmed.empty() ? name : trimmed);
}

std::vector<SourceNode> build_tree(const ScannedSource& scanned, const ImportOptions& options) {
  return TreeBuilder(scanned, options).build();
}

}  // namespace korvalune::import_export::scan
