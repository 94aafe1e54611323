// The speller: the spelling folder opened, with its switched-on dictionaries loaded and the user's setup.
//
// The spelling folder holds "spelling.json" (spelling/stored.hpp) and the folder "dictionaries", where a dictionary
// named N is the pair of files N.aff and N.dic (the extension compared exactly, in lower case; names may hold dots).
// The speller is opened by the first spelling command, under the lock "spelling", and kept for the life of the
// process. Only `reload` rebuilds the loaded dictionaries; only `save` writes the setup file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_state/app_state.hpp"
#include "result.hpp"
#include "spelling/dictionary.hpp"
#include "spelling/stored.hpp"

namespace korvalune::spelling {

struct DictionaryInfo {
  std::string name;
  bool active = false;
  bool operator==(const DictionaryInfo&) const = default;
};

// The answer of the commands that manage words and dictionaries:
// {"dictionaries":[{"name":…,"active":…},…],"personal":[…]} in this key order.
struct SpellStatus {
  std::vector<DictionaryInfo> dictionaries;  // every installed dictionary, loaded or not, by name
  std::vector<std::string> personal;
  bool operator==(const SpellStatus&) const = default;
};
void to_json(nlohmann::ordered_json& out, const SpellStatus& status);

// [start, end) in UTF-16 code units.
using Range = std::array<std::uint32_t, 2>;

class Speller {
 public:
  // Creates `dir`/dictionaries when missing, reads the setup (a missing file is an empty setup) and loads the
  // dictionaries. `write` is how `save` writes the setup file.
  [[nodiscard]] static Result<Speller> open(std::filesystem::path dir, WriteFn write = write_replacing);

  const std::filesystem::path& dir() const noexcept { return dir_; }
  std::filesystem::path dictionaries_dir() const { return dir_ / "dictionaries"; }
  const Stored& stored() const noexcept { return stored_; }

  // Writes `next` as the setup file and, only once that succeeded, takes it as the setup.
  [[nodiscard]] Status save(Stored next);
  // Rebuilds the loaded dictionaries from the files and the setup; a dictionary that cannot be loaded is logged
  // and left out.
  void reload();
  // The installed dictionaries' names in byte order.
  [[nodiscard]] std::vector<std::string> installed() const;
  [[nodiscard]] SpellStatus status() const;
  // The misspelt words of the text; nothing when no dictionary is loaded.
  [[nodiscard]] std::vector<Range> check(std::string_view text, bool markdown);
  // Installs the dictionary whose .aff or .dic file was picked (spelling/install.cpp).
  [[nodiscard]] Status install(const std::filesystem::path& picked);

  // The loaded dictionaries, switched on and loaded without error, by name.
  std::vector<std::pair<std::string, Dictionary>>& dictionaries() noexcept { return dictionaries_; }

 private:
  Speller(std::filesystem::path dir, Stored stored, WriteFn write)
      : dir_(std::move(dir)), stored_(std::move(stored)), write_(std::move(write)) {}

  std::filesystem::path dir_;
  std::vector<std::pair<std::string, Dictionary>> dictionaries_;
  Stored stored_;
  WriteFn write_;
};

// The held lock "spelling" with a speller present: opens it when the state has none (a failure leaves the state
// empty, so the next command tries again).
[[nodiscard]] Result<db::Guard<SpellFolder>> obtain_speller(SpellState& state);

}  // namespace korvalune::spelling
