/*
 * Copies the ids found in a text into an owning, ordered set, so repeats collapse into one entry.
 */
#include "blobs/references.hpp"

#include "note_syntax.hpp"

namespace korvalune::blobs {

std::set<std::string> extract_referenced_blob_ids(std::string_view text) {
  std::set<std::string> ids;
  for (std::string_view id : note_syntax::blob_references(text)) ids.emplace(id);
  return ids;
}

}  // namespace korvalune::blobs
