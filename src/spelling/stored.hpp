// The user's spelling setup and its file "spelling.json".
//
// Written byte for byte as (no line feed after the closing brace):
//   {
//     "inactive": [
//       "en_US"
//     ],
//     "personal": []
//   }
// An empty set is "[]"; a non-empty one puts each string on its own line, indented four spaces, "," after all but
// the last, and the closing "]" indented two. Strings escape '"', '\\' and control characters; everything else is
// written as UTF-8. Both sets are in byte order.
// Reading takes any JSON object: a missing member, or one that is null, is an empty set; unknown members are ignored;
// duplicates inside an array collapse. A member given twice, a member of another type, text after the object, or
// malformed JSON is refused.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "result.hpp"

namespace korvalune::spelling {

struct Stored {
  std::set<std::string> inactive;  // names of dictionaries that are switched off
  std::set<std::string> personal;  // the personal words
  bool operator==(const Stored&) const = default;
};

inline constexpr std::string_view kStoredFileName = "spelling.json";

// The setup read from the file's bytes; the error is the JSON reader's text (with line and column).
[[nodiscard]] Result<Stored> parse_stored(std::string_view bytes);

// The file's bytes for `stored`.
[[nodiscard]] std::string stored_text(const Stored& stored);

// How the setup file is written: the path and the bytes. The default writes a temporary sibling, syncs it and
// renames it into place, so the file is either the old or the new one.
using WriteFn = std::function<Status(const std::filesystem::path&, std::string_view)>;
[[nodiscard]] Status write_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace korvalune::spelling
