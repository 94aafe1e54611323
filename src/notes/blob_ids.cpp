#include "notes/blob_ids.hpp"

#include "blobs/references.hpp"

namespace korvalune::notes {

std::vector<std::string> sorted_blob_ids(std::string_view text) {
  auto ids = blobs::extract_referenced_blob_ids(text);  // a std::set: already unique and in byte order
  return {std::make_move_iterator(ids.begin()), std::make_move_iterator(ids.end())};
}

}  // namespace korvalune::notes
