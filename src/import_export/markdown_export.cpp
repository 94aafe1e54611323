#include "import_export/markdown_export.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "blobs/references.hpp"
#include "db/lock.hpp"
#include "db/unique_fd.hpp"
#include "import_export/export.hpp"
#include "import_export/text.hpp"
#include "notes/note.hpp"
#include "strict_json.hpp"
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
};

std::string_view extension_for(std::string_view mime) {
  if (mime == "image/png") return "png";
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  if (mime == "image/bmp") return "bmp";
  if (mime == "image/svg+xml") return "svg";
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

class Exporter {
 public:
  Exporter(std::vector<Row> rows, std::unordered_map<std::string, std::string> attachments)
      : rows_(std::move(rows)), attachments_(std::move(attachments)) {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      titles_.emplace(rows_[i].id, rows_[i].title);
      by_id_.emplace(rows_[i].id, i);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const auto& parent = rows_[i].parent;
      if (parent && by_id_.contains(*parent)) {
        children_[*parent].push_back(i);
      } else {
        top_.push_back(i);
      }
    }
  }

  Result<std::uint64_t> run(const std::filesystem::path& root) {
    TakenNames top_names;
    top_names.take("attachments");
    if (auto level = write_level(root, top_, 0, top_names); !level) return fail(std::move(level.error()));
    // Notes left over sit in a parent loop: each loop is written from its first row, at the top level.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (written_.contains(i)) continue;
      if (auto level = write_level(root, {i}, 0, top_names); !level) return fail(std::move(level.error()));
    }
    return count_;
  }

 private:
  Status write_level(const std::filesystem::path& folder, const std::vector<std::size_t>& list, std::size_t depth,
                     TakenNames& taken) {
    for (std::size_t i : list) {
      if (!written_.insert(i).second) continue;
      const Row& row = rows_[i];
      const std::string base = export_::safe_file_name(row.title);
      // Children not written yet (in a parent loop, the first row of the loop is written already).
      std::vector<std::size_t> kids;
      if (auto found = children_.find(row.id); found != children_.end()) {
        for (std::size_t k : found->second) {
          if (!written_.contains(k)) kids.push_back(k);
        }
      }
      const bool has_children = !kids.empty();
      std::string prefix;
      for (std::size_t d = 0; d < depth + (has_children ? 1 : 0); ++d) prefix += "../";
      prefix += "attachments/";
      auto exported = export_::rewrite_for_export(row.body, titles_, attachments_, prefix);
      std::string_view body = exported.text;
      while (body.starts_with('\n')) body.remove_prefix(1);
      std::string contents = export_::frontmatter(row.title, exported.tags, row.created, row.updated);
      contents += body;

      for (std::size_t n = 1;; ++n) {
        std::string name = n == 1 ? base : fmt::format("{} ({})", base, n);
        std::string lower = text::lower(name);
        if (!taken.free(lower)) continue;
        taken.take(lower);
        std::filesystem::path file;
        std::filesystem::path own_folder;
        if (has_children) {
          own_folder = folder / name;
          if (::mkdir(own_folder.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            return fail(errno_text(errno));
          }
          file = own_folder / (name + ".md");
        } else {
          file = folder / (name + ".md");
        }
        bool exists = false;
        if (auto ok = write_new_file(file, contents, exists); !ok) return fail(std::move(ok.error()));
        if (exists) continue;
        ++count_;
        if (has_children) {
          TakenNames inner;
          inner.take(text::lower(name));  // the note's own file
          if (auto level = write_level(own_folder, kids, depth + 1, inner); !level) {
            return fail(std::move(level.error()));
          }
        }
        break;
      }
    }
    return {};
  }

  std::vector<Row> rows_;
  std::unordered_map<std::string, std::string> attachments_;
  std::unordered_map<std::string, std::string> titles_;
  std::unordered_map<std::string, std::size_t> by_id_;
  std::unordered_map<std::string, std::vector<std::size_t>> children_;
  std::vector<std::size_t> top_;
  std::unordered_set<std::size_t> written_;
  std::uint64_t count_ = 0;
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
    std::vector<Row> out;
    out.reserve(metas->size());
    for (auto& [id, meta] : *metas) {
      auto body = vault.body_text(id);
      if (!body) return fail(std::move(body.error()));
      out.push_back(Row{vault::model::to_hex(id), std::move(meta.title), body->value_or(""), std::move(meta.created),
                        std::move(meta.updated), std::move(meta.parent)});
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
