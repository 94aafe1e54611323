// The order of catalogue lists (tags and templates).
//
// Names are compared by their Unicode full lower-case form (final sigma included) as UTF-8 bytes; names whose lower
// forms are equal are compared as they are, byte by byte. The sort is stable, so identical names keep the order in
// which they were given.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvalune::tags {

// The Unicode full lower-case form of a UTF-8 text.
[[nodiscard]] std::string full_lower(std::string_view text);

// Sorts `entries` stably by the name that `name_of(entry)` gives, in catalogue order.
template <class T, class NameOf>
void sort_by_catalogue_name(std::vector<T>& entries, NameOf name_of) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(entries.size());
  for (auto& entry : entries) {
    std::string key = full_lower(name_of(entry));
    keyed.emplace_back(std::move(key), std::move(entry));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return std::string_view(name_of(a.second)) < std::string_view(name_of(b.second));
  });
  entries.clear();
  for (auto& [key, entry] : keyed) entries.push_back(std::move(entry));
}

}  // namespace korvalune::tags
