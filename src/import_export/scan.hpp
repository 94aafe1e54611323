// The scan: an import source read once into memory (folders, Markdown notes with their front matter split off,
// other files as attachment candidates, an id for every folder and note, warnings for files left out), and the
// small helpers that the later import steps share.
//
// Front matter, as read here: the first line is "---" (trailing white space allowed); the block ends at the first
// later line that is exactly "---" or "..." (only CR and LF stripped); without such a line there is no block. One
// line feed right after the block is dropped with it. Inside, each line is `key: value`, `key:` (a list follows),
// `- item` (an item of the last list key), or `key: [a, b]` (an inline list); comments (#) and blank lines are
// skipped, and nothing else of YAML is understood.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "import_export/source_reader.hpp"
#include "result.hpp"

namespace korvalune::import_export {

// A problem that leaves a file or a token out of the import without stopping it. As JSON:
// {"kind":…,"source":…,"detail":…} in this order.
struct ImportWarning {
  std::string kind;
  std::string source;
  std::string detail;
  bool operator==(const ImportWarning&) const = default;
};

struct Frontmatter {
  // (key as written, values) in line order; a repeated key stands twice.
  std::vector<std::pair<std::string, std::vector<std::string>>> pairs;

  // The values of the first pair whose key equals `key` ignoring ASCII case.
  [[nodiscard]] const std::vector<std::string>* get(std::string_view key) const;
  // The first value of that pair when it is present and not empty.
  [[nodiscard]] std::optional<std::string_view> first(std::string_view key) const;
  // Tags from "tags" then "tag": split at ",", trimmed, leading "#" removed, "[" and "]" written as "(" and ")",
  // each once in order of first occurrence.
  [[nodiscard]] std::vector<std::string> tags() const;
};

struct RawNote {
  std::string path;
  std::optional<Frontmatter> frontmatter;
  std::string body;  // line ends normalised to LF
  std::optional<SystemTime> modified;
  std::optional<SystemTime> created;
};

struct RawAttachment {
  std::string path;
  std::uint64_t size = 0;
};

struct ScannedSource {
  std::string source_name;
  std::string source_display;
  std::vector<std::string> folders;
  std::vector<RawNote> notes;
  std::vector<RawAttachment> attachments;
  std::vector<ImportWarning> warnings;
  std::unordered_map<std::string, std::string> ids;  // relative path -> 32 lower-case hex digits
  bool has_obsidian_config = false;
};

namespace scan {

// Reads the whole source. Fails only when the listing fails or a Markdown file of at most 4 MiB cannot be read.
[[nodiscard]] Result<ScannedSource> scan(const SourceReader& reader);

// Splits a note's text (line ends already normalised) into its front matter and its body, in place.
[[nodiscard]] std::optional<Frontmatter> split_frontmatter(std::string& text);
// Parses the lines of a front-matter block.
[[nodiscard]] Frontmatter parse_frontmatter(const std::vector<std::string_view>& lines);

// (created, updated) as UTC text.
[[nodiscard]] std::pair<std::string, std::string> note_timestamps(const RawNote& note);
[[nodiscard]] std::optional<std::string> parse_frontmatter_date(std::string_view text);
// "YYYY-MM-DDThh:mm:ssZ" of whole seconds; a time before the epoch is the epoch.
[[nodiscard]] std::string iso_z(SystemTime time);
[[nodiscard]] std::string now_iso_z();

[[nodiscard]] std::string extension_lower(std::string_view path);
[[nodiscard]] bool is_markdown_path(std::string_view path);
[[nodiscard]] std::optional<std::string_view> image_mime(std::string_view path);
// The text trimmed, without one pair of enclosing quotes; inside double quotes the YAML escapes are read.
[[nodiscard]] std::string strip_quotes(std::string_view text);
[[nodiscard]] std::string mint_history_id();

}  // namespace scan
}  // namespace korvalune::import_export
