// Which image blobs a note or snapshot text refers to (the "kvl-blob:" references of note_syntax.hpp).
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace korvalune::blobs {

// The blob ids (32 lower-case hex digits) that the text references, each once.
std::set<std::string> extract_referenced_blob_ids(std::string_view text);

}  // namespace korvalune::blobs
