// Why a text is not canonical standard Base64, in the words the page is shown. The decoder (base64.hpp) only says
// that it failed; this names the first fault the way a strict streaming decoder meets it:
//   "Invalid symbol {byte}, offset {offset}."       a byte outside the alphabet, or "=" where no padding may stand
//   "Invalid input length: {n}"                       a final group of one symbol
//   "Invalid padding"                                 a final group not padded to four symbols
//   "Invalid last symbol {byte}, offset {offset}."    the final symbol carries bits that no byte uses
// Byte values are decimal. The text is split into its last group (the final 1 to 3 symbols, or the last four when
// the length is a multiple of four) and the groups before it; the groups before it must hold alphabet symbols only.
// As a convenience a trailing stray byte in a text of length 4n+1 is reported first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvalune::blobs {

// The fault's text, or absent when the text is valid canonical Base64 (the empty text included).
std::optional<std::string> base64_fault(std::string_view text);

}  // namespace korvalune::blobs
