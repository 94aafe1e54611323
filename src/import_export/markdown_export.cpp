#include "import_export/markdown_export.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "blobs/references.hpp"
#include "db/lock.hpp"
#include "db/unique_fd.hpp"
#include "import_export/export.hpp"
#include "import_export/scan.hpp"
#include "import_export/text.hpp"
#include "notes/note.hpp"
#include "strict_json.hpp"
#include "tags/catalogue.hpp"
#include "utf8.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace korvalune::import_export {

namespace {

using db::errno_text;
using db::UniqueFd;

struct Row {
  std::string id;
  std::string title;
  std::string body;
  std::string created;
  std::string updated;
  std::optional<std::string> parent;
  std::vector<std::string> tags;  // the names of the note's own tags (its header), in their order
};

std::string_view extension_for(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "image/bmp") return "bmp";
  if (mime == "image/svg+xml") return "svg";
  if (mime == "image/avif") return "avif";
  return "bin";
}

Status write_new_file(const std::filesystem::path& path, std::string_view bytes, bool& exists) {
  exists = false;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    if (errno == EEXIST) {
      exists = true;
      return {};
    }
    return fail(errno_text(errno));
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (int err = fd.close(); err != 0) return fail(errno_text(err));
  return {};
}

// Names taken in one folder: each name lower-cased, alone and with ".md", so a folder "Plan" and a file "Plan.md"
// never share a name.
class TakenNames {
 public:
  void take(const std::string& lower) {
    taken_.insert(lower);
    taken_.insert(lower + ".md");
  }
  bool free(const std::string& lower) const { return !taken_.contains(lower) && !taken_.contains(lower + ".md"); }

 private:
  std::unordered_set<std::string> taken_;
};

// Where the export puts one note: its name, its own folder when it has children, and its file below the chosen
// folder as a "/"-joined relative path.
struct Placed {
  std::size_t row = 0;
  std::string name;
  std::string folder;  // the folder that holds the note's file, relative; empty for the chosen folder
  std::string file;    // folder + "/" + name + ".md"
  bool has_children = false;
  std::size_t depth = 0;  // folders between the note's file and the chosen folder
};

std::string join_rel(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// A title that a plain "[[title]]" link names by itself on import: nothing in it that a wiki link, a heading
// reference, a percent escape, a code span or a Markdown extension would change.
bool plain_link_title(const std::string& title) {
  if (title.find_first_of("#[]|%`") != std::string::npos || scan::is_markdown_path(title)) return false;
  return std::none_of(title.begin(), title.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A file path as a wiki-link target: the characters that would end or split the link, or be read as an escape or a
// code span, percent-encoded.
std::string link_path(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '%' || c == '#' || c == ']' || c == '`') {
      out += fmt::format("%{:02X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// A title as a wiki-link alias, with the replacements the import makes in link labels ("[]|" as "()/"), and
// without what would cut the link (a backquote, "%%", a line break).
std::string link_alias(std::string_view title) {
  std::string out;
  for (char c : title) {
    if (c == '[') c = '(';
    if (c == ']') c = ')';
    if (c == '|') c = '/';
    if (c == '`') c = '\'';
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    if (c == '%' && out.ends_with('%')) continue;
    out += c;
  }
  return std::string(text::trim(out));
}

class Exporter {
 public:
  Exporter(std::vector<Row> rows, std::unordered_map<std::string, std::string> attachments)
      : rows_(std::move(rows)), attachments_(std::move(attachments)) {
    std::unordered_map<std::string, std::size_t> by_id;
    for (std::size_t i = 0; i < rows_.size(); ++i) by_id.emplace(rows_[i].id, i);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const auto& parent = rows_[i].parent;
      if (parent && by_id.contains(*parent)) {
        children_[*parent].push_back(i);
      } else {
        top_.push_back(i);
      }
    }
  }

  Result<std::uint64_t> run(const std::filesystem::path& root) {
    place_all();
    link_all();
    for (const Placed& p : placed_) {
      if (auto written = write(root, p); !written) return fail(std::move(written.error()));
    }
    return static_cast<std::uint64_t>(placed_.size());
  }

 private:
  // Names every note before anything is written, so that links can name the files of notes written later.
  void place_all() {
    is_placed_.assign(rows_.size(), false);
    TakenNames top_names;
    top_names.take("attachments");
    place_level("", top_, 0, top_names);
    // Notes left over sit in a parent loop: each loop is written from its first row, at the top level.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (!is_placed_[i]) place_level("", {i}, 0, top_names);
    }
  }

  void place_level(const std::string& folder, const std::vector<std::size_t>& list, std::size_t depth,
                   TakenNames& taken) {
    for (std::size_t i : list) {
      if (is_placed_[i]) continue;
      is_placed_[i] = true;
      const std::string base = export_::safe_file_name(rows_[i].title);
      // Children not placed yet (in a parent loop, the first row of the loop is placed already).
      std::vector<std::size_t> kids;
      if (auto found = children_.find(rows_[i].id); found != children_.end()) {
        for (std::size_t k : found->second) {
          if (!is_placed_[k]) kids.push_back(k);
        }
      }
      std::string name = base;
      for (std::size_t n = 2; !taken.free(text::lower(name)); ++n) name = fmt::format("{} ({})", base, n);
      taken.take(text::lower(name));
      Placed p;
      p.row = i;
      p.name = name;
      p.has_children = !kids.empty();
      p.folder = p.has_children ? join_rel(folder, name) : folder;
      p.file = join_rel(p.folder, name + ".md");
      p.depth = depth + (p.has_children ? 1 : 0);
      placed_.push_back(p);
      if (p.has_children) {
        TakenNames inner;
        inner.take(text::lower(name));  // the note's own file
        place_level(p.folder, kids, depth + 1, inner);
      }
    }
  }

  // The text inside "[[…]]" for each note: the title alone where that names exactly this note on import (its file
  // bears the title and no other file the same name), else the file's path with the title as alias.
  void link_all() {
    std::unordered_map<std::string, std::size_t> stems;
    for (const Placed& p : placed_) ++stems[text::lower(p.name)];
    for (const Placed& p : placed_) {
      const std::string& title = rows_[p.row].title;
      std::string link;
      if (title.empty()) {
        link.clear();  // the chip is dropped, as for any chip without a label
      } else if (title == p.name && stems[text::lower(p.name)] == 1 && plain_link_title(title)) {
        link = title;
      } else {
        link = link_path(p.file);
        if (std::string alias = link_alias(title); !alias.empty()) link += "|" + alias;
      }
      links_.emplace(rows_[p.row].id, std::move(link));
    }
  }

  Status write(const std::filesystem::path& root, const Placed& p) {
    const Row& row = rows_[p.row];
    std::string prefix;
    for (std::size_t d = 0; d < p.depth; ++d) prefix += "../";
    prefix += "attachments/";
    auto exported = export_::rewrite_for_export(row.body, links_, attachments_, prefix);
    std::string_view body = exported.text;
    while (body.starts_with('\n')) body.remove_prefix(1);
    // The note's own tags, then those of its text, each once.
    std::vector<std::string> tags;
    auto add_tags = [&](const std::vector<std::string>& list) {
      for (const auto& tag : list) {
        if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
      }
    };
    add_tags(row.tags);
    add_tags(exported.tags);
    std::string contents = export_::frontmatter(row.title, tags, row.created, row.updated);
    contents += body;

    if (p.has_children && ::mkdir((root / p.folder).c_str(), 0755) != 0) return fail(errno_text(errno));
    const auto file = root / p.file;
    bool exists = false;
    if (auto ok = write_new_file(file, contents, exists); !ok) return fail(std::move(ok.error()));
    if (exists) return fail(fmt::format("{}: {}", utf8::lossy(file.string()), errno_text(EEXIST)));
    return {};
  }

  std::vector<Row> rows_;
  std::unordered_map<std::string, std::string> attachments_;
  std::unordered_map<std::string, std::vector<std::size_t>> children_;
  std::vector<std::size_t> top_;
  std::vector<bool> is_placed_;
  std::vector<Placed> placed_;  // in the order the notes are written: a note before its children
  std::unordered_map<std::string, std::string> links_;
};

Status write_attachments(vault::Vault& vault, const std::set<std::string>& ids, const std::filesystem::path& folder,
                         std::unordered_map<std::string, std::string>& names) {
  for (const auto& hex : ids) {
    auto id = vault::model::from_hex(hex);
    if (!id) return fail(std::move(id.error()));
    auto meta = vault.meta<vault::model::BlobMeta>(*id);
    if (!meta) return fail(std::move(meta.error()));
    auto bytes = vault.body(*id);
    if (!bytes) return fail(std::move(bytes.error()));
    if (!*meta || !*bytes) continue;
    std::string name = fmt::format("blob-{}.{}", hex, extension_for((*meta)->mime));
    bool exists = false;
    std::string_view data(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
    if (auto ok = write_new_file(folder / name, data, exists); !ok) return fail(std::move(ok.error()));
    if (exists) return fail(fmt::format("{}: {}", (folder / name).string(), errno_text(EEXIST)));
    names.emplace(hex, std::move(name));
  }
  return {};
}

}  // namespace

Result<ExportResult> run_export(AppState& state, const std::filesystem::path& folder) {
  {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return fail(errno_text(errno));
    bool empty = true;
    errno = 0;
    while (const dirent* item = ::readdir(dir)) {
      std::string_view name(item->d_name);
      if (name == "." || name == "..") continue;
      empty = false;
      break;
    }
    if (errno != 0) empty = false;
    ::closedir(dir);
    if (!empty) return fail(std::string(kFolderNotEmpty));
  }

  auto rows = db::with_vault(state, [](vault::Vault& vault) -> Result<std::vector<Row>> {
    auto metas = notes::load_note_metas(vault);
    if (!metas) return fail(std::move(metas.error()));
    auto catalogue = tags::all_tags(vault);
    if (!catalogue) return fail(std::move(catalogue.error()));
    std::unordered_map<std::string, std::string> tag_names;
    for (auto& tag : *catalogue) tag_names.emplace(std::move(tag.id), std::move(tag.name));
    std::vector<Row> out;
    out.reserve(metas->size());
    for (auto& [id, meta] : *metas) {
      auto body = vault.body_text(id);
      if (!body) return fail(std::move(body.error()));
      // The header holds tag ids; one that names no tag of the catalogue (a deleted tag) is left out.
      std::vector<std::string> header_tags;
      for (const auto& tag_id : meta.tags.value_or(std::vector<std::string>{})) {
        if (auto name = tag_names.find(tag_id); name != tag_names.end()) header_tags.push_back(name->second);
      }
      out.push_back(Row{vault::model::to_hex(id), std::move(meta.title), body->value_or(""), std::move(meta.created),
                        std::move(meta.updated), std::move(meta.parent), std::move(header_tags)});
    }
    return out;
  });
  if (!rows) return fail(std::move(rows.error()));

  std::set<std::string> referenced;
  for (const auto& row : *rows) referenced.merge(blobs::extract_referenced_blob_ids(row.body));
  std::unordered_map<std::string, std::string> attachments;
  if (!referenced.empty()) {
    const auto attachments_folder = folder / "attachments";
    if (::mkdir(attachments_folder.c_str(), 0755) != 0) return fail(errno_text(errno));
    auto written = db::with_vault(state, [&](vault::Vault& vault) {
      return write_attachments(vault, referenced, attachments_folder, attachments);
    });
    if (!written) return fail(std::move(written.error()));
  }
  const std::uint64_t attachment_count = attachments.size();
  Exporter exporter(std::move(*rows), std::move(attachments));
  auto notes = exporter.run(folder);
  if (!notes) return fail(std::move(notes.error()));
  return ExportResult{utf8::lossy(folder.string()), *notes, attachment_count};
}

Result<std::string> export_markdown(AppState& state, const FolderPicker& pick) {
  auto folder = pick();
  if (!folder) return fail(std::string(kCancelled));
  auto result = run_export(state, std::filesystem::path(*folder));
  if (!result) return fail(std::move(result.error()));
  return to_json(*result);
}

std::string to_json(const ExportResult& r) {
  std::string out = "{\"root\":";
  strict_json::write_string(out, r.root);
  out += fmt::format(",\"notes\":{},\"attachments\":{}}}", r.notes, r.attachments);
  return out;
}

}  // namespace korvalune::import_export
