#include "notes/breadcrumb.hpp"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvalune::notes {

Result<std::string> build_parent_breadcrumb(std::span<const NoteEntry> notes,
                                            const std::optional<std::string>& parent) {
  if (!parent) return std::string();
  std::unordered_map<std::string, const NoteMeta*> by_id;
  by_id.reserve(notes.size());
  for (const auto& [id, meta] : notes) by_id.emplace(vault::model::to_hex(id), &meta);

  std::vector<std::string_view> titles;  // from the parent upward
  std::unordered_set<std::string> visited;
  std::string current = *parent;
  while (true) {
    if (!visited.insert(current).second) return fail(std::string(kCircularParentChain));
    auto found = by_id.find(current);
    if (found == by_id.end()) break;
    const NoteMeta& meta = *found->second;
    titles.push_back(meta.title);
    if (!meta.parent) break;
    current = *meta.parent;
  }

  std::string crumb;
  for (auto it = titles.rbegin(); it != titles.rend(); ++it) {
    if (it != titles.rbegin()) crumb.append(kBreadcrumbSeparator);
    crumb.append(*it);
  }
  return crumb;
}

}  // namespace korvalune::notes
