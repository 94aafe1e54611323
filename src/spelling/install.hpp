// Installing a Hunspell dictionary picked anywhere on the machine (`Speller::install`, spelling/speller.hpp).
//
// Either file of the pair may be picked; the other is the same path with the extension "aff" or "dic" (a sibling
// that differs only in letter case is taken when it is the only such entry of the folder). Each source may be at most
// 64 MiB. Both are read in the encoding the .aff declares on its first "SET " line (UTF-8 when it declares none;
// only UTF-8 and ISO 8859-1 are accepted), stored as UTF-8 with line-feed line ends, and the .aff's SET line is
// rewritten to "SET UTF-8". The .dic is written before the .aff, so an interrupted install leaves no installed
// dictionary behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"
#include "spelling/files.hpp"

namespace korvalune::spelling {

inline constexpr std::uint64_t kMaxDictionaryFileBytes = kMaxSpellingFileBytes;

// The encoding named by the first "SET " line, upper-cased (ill-formed UTF-8 read as U+FFFD); "UTF-8" when there
// is none.
[[nodiscard]] std::string declared_encoding(std::string_view aff);

// The file's bytes as UTF-8 text with line-feed line ends (a leading byte-order mark dropped); `path` names the file
// in error texts.
[[nodiscard]] Result<std::string> decode(std::string_view bytes, std::string_view encoding, std::string_view path);

// The .aff text with its first "SET " line replaced by "SET UTF-8" (added in front when there is none), ending in a
// line feed.
[[nodiscard]] std::string set_utf8(std::string_view aff);

// A picked file as a local path: a path is taken as it is; a file URL without a host (or with "localhost") is
// decoded; any other URL is refused.
[[nodiscard]] Result<std::string> local_path(std::string_view pick);

}  // namespace korvalune::spelling
