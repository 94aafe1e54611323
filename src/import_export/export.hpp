// Export rewriting: a note's text in the vault's note-content syntax turned back into portable Markdown, and the
// names and front matter of the exported files.
//
// Passes, in order, each over the whole output of the one before:
//   1. "#tag[name]" chips are removed; their names are returned for the front matter
//   2. "@rel[id=…|title=…]" chips become "[[link]]": the link the export wrote for that note when it is known
//      (its title, or the path of its file with the title as alias), else the chip's own title
//   3. "![…](kvl-blob:ID "title")" becomes "![title]({prefix}{file})", the file "missing-ID" when not written
//   4. "!deadline" "+num" "=sum" "+tnum" "=tsum" "=plan" "@ref" "#ref" chips become "[inner]"
//   5. "- [ ] … !status[word]" becomes a task mark (/ - > x); elsewhere the chip becomes "[word]"
//   6. runs of spaces after a line's indent collapse to one; trailing white space goes
// A chip opener is the word followed by "[" or "\[", the inner text runs to the first "]".
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvalune::import_export::export_ {

struct Exported {
  std::string text;
  std::vector<std::string> tags;
};

[[nodiscard]] Exported rewrite_for_export(std::string_view body,
                                          const std::unordered_map<std::string, std::string>& links,
                                          const std::unordered_map<std::string, std::string>& attachments,
                                          std::string_view attachments_prefix);
[[nodiscard]] std::string rewrite_status(std::string_view line);
[[nodiscard]] std::string collapse_inner_spaces(std::string_view line);

// A title as a file name without extension: no characters that file systems refuse, trimmed, "Untitled" when
// empty, "{}_" for a reserved device name, at most 240 bytes cut on a character boundary.
[[nodiscard]] std::string safe_file_name(std::string_view title);
// A text as a YAML scalar: plain when that reads back as the same string, else double-quoted with escapes.
[[nodiscard]] std::string yaml_scalar(std::string_view text);
// "---\ntitle: …\n[tags: […]\n]created: …\nupdated: …\n---\n\n".
[[nodiscard]] std::string frontmatter(std::string_view title, const std::vector<std::string>& tags,
                                      std::string_view created, std::string_view updated);

}  // namespace korvalune::import_export::export_
