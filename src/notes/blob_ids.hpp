// The `blobs` list that note and snapshot metadata carry: the image blobs their text references.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvalune::notes {

// Each blob id the text references, once, in ascending byte order of the hex text; empty without references.
std::vector<std::string> sorted_blob_ids(std::string_view text);

}  // namespace korvalune::notes
