#include "notes/breadcrumb.hpp"

#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvalune::notes {

namespace {

// The walk itself; `find` gives the note whose id text is the given one, or null.
Result<std::string> breadcrumb_over(const std::function<const NoteMeta*(const std::string&)>& find,
                                    const std::optional<std::string>& parent) {
  if (!parent) return std::string();
  std::vector<std::string_view> titles;  // from the parent upward
  std::unordered_set<std::string> visited;
  std::string current = *parent;
  while (true) {
    if (!visited.insert(current).second) return fail(std::string(kCircularParentChain));
    const NoteMeta* meta = find(current);
    if (meta == nullptr) break;
    titles.push_back(meta->title);
    if (!meta->parent) break;
    current = *meta->parent;
  }

  std::string crumb;
  for (auto it = titles.rbegin(); it != titles.rend(); ++it) {
    if (it != titles.rbegin()) crumb.append(kBreadcrumbSeparator);
    crumb.append(*it);
  }
  return crumb;
}

}  // namespace

Result<std::string> build_parent_breadcrumb(std::span<const NoteEntry> notes,
                                            const std::optional<std::string>& parent) {
  if (!parent) return std::string();
  std::unordered_map<std::string, const NoteMeta*> by_id;
  by_id.reserve(notes.size());
  for (const auto& [id, meta] : notes) by_id.emplace(vault::model::to_hex(id), &meta);
  return breadcrumb_over(
      [&](const std::string& id) -> const NoteMeta* {
        auto found = by_id.find(id);
        return found == by_id.end() ? nullptr : found->second;
      },
      parent);
}

Result<std::string> build_parent_breadcrumb_in(const vault::NoteTree& notes,
                                               const std::optional<std::string>& parent) {
  return breadcrumb_over([&](const std::string& id) { return notes.find_text(id); }, parent);
}

}  // namespace korvalune::notes
