// Links inside imported text: the lookup of notes and attachments of the source by path and by name, and the
// rewriting of one stretch of text (no code in it) into the vault's note-content syntax.
//
// What becomes what:
//   [[Target#Heading|Alias]], ![[Note]], [text](note.md#frag)  -> "@rel[id={id}|title={label}]" [+ " › {heading}"]
//   ![alt](image.png), ![[image.png|alt]]                        -> "![1.00,center](kvl-blob:{{att:N}} \"alt\")"
//   #tag (after a space, "(" or at the start)                    -> "#tag[{name}]"
// N numbers the note's images from 0 in order of first use; the commit replaces the placeholder with the stored
// blob. Wiki links, embeds and tags are read in the obsidian profile only. Anything that does not resolve stays as
// written and raises a warning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "import_export/profile.hpp"
#include "import_export/scan.hpp"
#include "import_export/tree.hpp"

namespace korvalune::import_export {

struct NodeImage {
  std::string path;
  std::string mime;
  std::uint64_t size = 0;
};

struct NodeContent {
  std::string text;
  bool has_text = false;  // the text is not blank (kept when a preview drops the text itself)
  std::vector<NodeImage> images;
  std::vector<std::string> tags;
  std::vector<ImportWarning> warnings;
};

namespace transform {

struct Resolution {
  enum class Kind { kFound, kAmbiguous, kNotFound };
  Kind kind = Kind::kNotFound;
  std::size_t found = 0;  // node index or attachment position when found
};

class LinkIndex {
 public:
  static LinkIndex build(const ScannedSource& scanned, const std::vector<SourceNode>& nodes);

  [[nodiscard]] static std::string normalise_target(std::string_view target);
  [[nodiscard]] Resolution resolve_note(std::string_view target, std::string_view dir) const;
  [[nodiscard]] Resolution resolve_attachment(std::string_view target, std::string_view dir) const;

 private:
  std::unordered_map<std::string, std::uint32_t> notes_by_path_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> notes_by_stem_;
  std::unordered_map<std::string, std::size_t> attachments_by_path_;
  std::unordered_map<std::string, std::vector<std::size_t>> attachments_by_name_;
};

struct TransformContext {
  const ScannedSource& scanned;
  const std::vector<SourceNode>& nodes;
  const LinkIndex& index;
  ImportOptions options;
  ImportProfile profile;
};

// The brackets of one stretch, matched in one pass when first asked, so that looking for links costs time linear in
// the stretch: for each '[' the ']' that closes it (brackets nest), for each '(' the ')' that closes it before a line
// feed (parentheses nest), and the next "]]" from a position. One object serves stretch after stretch (`reset`),
// keeping its buffers.
class Brackets {
 public:
  Brackets() = default;
  explicit Brackets(std::string_view s) { reset(s); }
  void reset(std::string_view s);
  [[nodiscard]] std::optional<std::size_t> closing(std::size_t open);
  // As find_seq; asked with rising positions, the stretch is searched once.
  [[nodiscard]] std::optional<std::size_t> next_double_close(std::size_t from);

 private:
  void match();

  std::string_view s_;
  bool matched_ = false;
  std::vector<std::uint32_t> close_;  // per position: 1 + the closing position, 0 for none
  std::vector<std::uint32_t> open_brackets_;
  std::vector<std::uint32_t> open_parens_;
  std::size_t searched_from_ = std::string_view::npos;
  std::size_t double_close_ = std::string_view::npos;
};

class Rewriter {
 public:
  Rewriter(const TransformContext& ctx, std::string source);

  // Rewrites one stretch; images found go to pending_images, not into the result.
  [[nodiscard]] std::string inline_text(std::string_view stretch);
  [[nodiscard]] std::optional<std::string> image_token(std::size_t attachment, std::string_view alt);
  [[nodiscard]] static std::string rel_chip(const TransformContext& ctx, std::uint32_t node, std::string_view alias,
                                            std::string_view heading);

  void warn(std::string_view kind, std::string detail);

  NodeContent content;
  std::vector<std::string> pending_images;

 private:
  bool embed(std::string_view s, std::size_t& i, std::string& out);
  bool md_image(std::string_view s, std::size_t& i, std::string& out);
  bool tag(std::string_view s, std::size_t& i, std::string& out);
  bool wiki_link(std::string_view s, std::size_t& i, std::string& out);
  bool md_link(std::string_view s, std::size_t& i, std::string& out);

  const TransformContext& ctx_;
  std::string source_;
  std::string dir_;
  Brackets brackets_;  // of the stretch being rewritten
};

struct MdLink {
  std::string_view text;
  std::string_view target;
  std::size_t end = 0;
};

// A Markdown link "[text](target)" starting at `start`; brackets and parentheses nest, a line feed in the target
// ends the search.
[[nodiscard]] std::optional<MdLink> parse_md_link(std::string_view s, std::size_t start);
// The same with the stretch's brackets matched already.
[[nodiscard]] std::optional<MdLink> parse_md_link(std::string_view s, std::size_t start, Brackets& brackets);
[[nodiscard]] std::optional<std::string> join_relative(std::string_view folder, std::string_view relative);
[[nodiscard]] std::string percent_decode(std::string_view text);
[[nodiscard]] bool is_external_url(std::string_view text);
[[nodiscard]] std::optional<std::size_t> find_seq(std::string_view s, std::size_t start);

}  // namespace transform
}  // namespace korvalune::import_export
