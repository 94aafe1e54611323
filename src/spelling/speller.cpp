/*
 * Keeps the spelling setup and the dictionaries loaded from it, and finds misspelt words with
 * them. open() prepares the folders, reads the setup file and calls reload(), which builds a
 * Dictionary for each installed, active pair. The folder decides what is installed and stored_
 * decides what is active, so changing either calls for a reload(). obtain_speller hands out the
 * one shared speller under its lock and opens it on first use.
 */
#include "spelling/speller.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "db/unique_fd.hpp"
#include "diagnostics/logging.hpp"
#include "spelling/files.hpp"
#include "spelling/words.hpp"
#include "utf8.hpp"

namespace korvalune::spelling {

namespace fs = std::filesystem;

namespace {

// A dictionary file's text: it must be UTF-8.
Result<std::string> read_utf8(const fs::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return fail(std::move(bytes.error().text));
  if (!utf8::is_valid(*bytes)) return fail(fmt::format("{} is not valid UTF-8", path.string()));
  return std::move(*bytes);
}

Result<Dictionary> load(const fs::path& folder, const std::string& name) {
  auto aff = read_utf8(folder / (name + ".aff"));
  if (!aff) return fail(std::move(aff.error()));
  auto dic = read_utf8(folder / (name + ".dic"));
  if (!dic) return fail(std::move(dic.error()));
  return Dictionary::build(*aff, *dic);
}

}  // namespace

// nlohmann's library finds this by its name and signature. The ordered type keeps the keys in the
// order they are set here.
void to_json(nlohmann::ordered_json& out, const SpellStatus& status) {
  out = nlohmann::ordered_json::object();
  auto& dictionaries = out["dictionaries"] = nlohmann::ordered_json::array();
  for (const DictionaryInfo& info : status.dictionaries) {
    dictionaries.push_back(nlohmann::ordered_json{{"name", info.name}, {"active", info.active}});
  }
  out["personal"] = status.personal;
}

Result<Speller> Speller::open(fs::path dir, WriteFn write) {
  // The parent comes first, since the second folder lies inside it.
  for (const fs::path& folder : {dir, dir / "dictionaries"}) {
    if (auto made = files::make_private_folder(folder); !made) {
      return fail(fmt::format("Could not create {}: {}", dir.string(), made.error()));
    }
  }

  Stored stored;
  auto bytes = read_bytes(dir / kStoredFileName);
  if (bytes) {
    auto parsed = parse_stored(*bytes);
    if (!parsed) return fail(fmt::format("{} is corrupt: {}", kStoredFileName, parsed.error()));
    stored = std::move(*parsed);
  } else if (bytes.error().code != ENOENT) {
    return fail(std::move(bytes.error().text));
  }

  Speller speller(std::move(dir), std::move(stored), std::move(write));
  speller.reload();
  return speller;
}

Status Speller::save(Stored next) {
  // stored_ changes only after the write has succeeded, so memory and file agree. The loaded
  // dictionaries are not touched; the caller updates them.
  if (auto written = write_(dir_ / kStoredFileName, stored_text(next)); !written) return written;
  stored_ = std::move(next);
  return {};
}

void Speller::reload() {
  // Starting from nothing is what makes removed words and switched-off dictionaries disappear.
  dictionaries_.clear();
  const fs::path folder = dictionaries_dir();
  for (const std::string& name : installed()) {
    if (stored_.inactive.contains(name)) continue;
    auto dictionary = load(folder, name);
    if (!dictionary) {
      log::for_target("korvalune_lib::spelling")->warn("spelling: {} left out: {}", name, dictionary.error());
      // One unreadable dictionary is logged and skipped, and the others still load.
      continue;
    }
    for (const std::string& word : stored_.personal) (void)dictionary->add(word);
    dictionaries_.emplace_back(name, std::move(*dictionary));
  }
}

// Scans the folder on each call, so the answer follows the disk. A .aff counts only with a regular
// .dic of the same stem beside it.
std::vector<std::string> Speller::installed() const {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dictionaries_dir(), ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension().native() != ".aff") continue;
    fs::path dic = path;
    dic.replace_extension(".dic");
    std::error_code status_ec;
    if (!fs::is_regular_file(dic, status_ec)) continue;
    names.push_back(utf8::lossy(path.stem().native()));
  }
  // Folder entries come in no fixed order; sorting also fixes the order in which dictionaries are
  // loaded and asked for suggestions.
  std::sort(names.begin(), names.end());
  return names;
}

SpellStatus Speller::status() const {
  SpellStatus status;
  for (std::string& name : installed()) {
    // Must be read before the name is moved away on the next line.
    const bool active = !stored_.inactive.contains(name);
    status.dictionaries.push_back({std::move(name), active});
  }
  status.personal.assign(stored_.personal.begin(), stored_.personal.end());
  return status;
}

std::vector<Range> Speller::check(std::string_view text, bool markdown) {
  std::vector<Range> misspelt;
  // Without a loaded dictionary nothing is flagged; otherwise each word would count as misspelt.
  if (dictionaries_.empty()) return misspelt;
  for (const Word& word : words(text, markdown)) {
    // One dictionary that accepts the word is enough, so with British and American English loaded
    // both "colour" and "color" pass.
    const bool known = std::any_of(dictionaries_.begin(), dictionaries_.end(),
                                   [&](auto& entry) { return entry.second.check(word.text); });
    if (!known) misspelt.push_back({word.start, word.end});
  }
  return misspelt;
}

Result<db::Guard<SpellFolder>> obtain_speller(SpellState& state) {
  auto guard = db::lock(state.state, "spelling");
  if (!guard) return fail(std::move(guard.error()));
  // A failed open leaves this empty, so the next call tries again.
  if (!(*guard)->speller) {
    auto speller = Speller::open((*guard)->dir);
    if (!speller) return fail(std::move(speller.error()));
    (*guard)->speller = std::make_shared<Speller>(std::move(*speller));
  }
  // The lock passes to the caller with the guard and is held for as long as the caller keeps it.
  return std::move(*guard);
}

}  // namespace korvalune::spelling
