/*
 * Answers the page's spelling requests: checking, suggestions, personal words, and switching,
 * removing or installing dictionaries. Each spell_ function goes through with_speller, which
 * obtains the locked speller and runs the actual work on it. Edits of the stored setup copy
 * stored(), change the copy and save it, then bring the loaded dictionaries in line, through
 * reload() or, for an added word, directly. A word or switch that already is as asked returns the
 * current status before any save.
 */
#include "spelling/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "spelling/install.hpp"
#include "spelling/words.hpp"

namespace korvalune::spelling {

namespace {

constexpr std::size_t kMaxSuggestions = 5;
constexpr std::size_t kMaxSuggestedWordBytes = 360;
constexpr std::string_view kCancelled = "CANCELLED";

std::string no_dictionary(std::string_view name) { return fmt::format("No dictionary named {}", name); }

// Looks at the pairs on disk, not at the loaded dictionaries, so a switched-off dictionary counts
// as installed and can be switched on or removed.
Status require_installed(const Speller& speller, const std::string& name) {
  const std::vector<std::string> names = speller.installed();
  if (std::find(names.begin(), names.end(), name) == names.end()) return fail(no_dictionary(name));
  return {};
}

// Saves `next` and, when `rebuild`, reloads the dictionaries; then answers the status.
Result<SpellStatus> save_and_answer(Speller& speller, Stored next, bool rebuild) {
  // The save comes first because reload() reads the stored setup, and a failed save then leaves
  // the loaded dictionaries as they were.
  if (auto saved = speller.save(std::move(next)); !saved) return fail(std::move(saved.error()));
  if (rebuild) speller.reload();
  return speller.status();
}

// Gives with_speller its return type: a plain T becomes Result<T>, so there is room for the
// failure to obtain the speller.
template <class T>
struct AsResult {
  using type = Result<T>;
};
// Work that already returns a Result keeps its type: add_word stays Result<SpellStatus> instead of
// becoming a Result inside a Result.
template <class T>
struct AsResult<Result<T>> {
  using type = Result<T>;
};

// Runs `work` on the speller with the lock "spelling" held; its answer, or the failure to obtain the speller.
template <class Work>
typename AsResult<std::invoke_result_t<Work&, Speller&>>::type with_speller(SpellState& state, Work work) {
  // The guard lives until this function returns, so the lock covers the whole of `work`; the
  // speller reference must not be kept beyond it.
  auto held = obtain_speller(state);
  if (!held) return fail(std::move(held.error()));
  return work(*(*held)->speller);
}

}  // namespace

// The answer has one list per text, in the order of the texts, and an empty list where nothing is
// misspelt.
std::vector<std::vector<Range>> check_texts(Speller& speller, const std::vector<std::string>& texts, bool markdown) {
  std::vector<std::vector<Range>> answer;
  answer.reserve(texts.size());
  for (const std::string& text : texts) answer.push_back(speller.check(text, markdown));
  return answer;
}

std::vector<std::string> suggest(Speller& speller, const std::string& word) {
  std::vector<std::string> answer;
  if (word.size() > kMaxSuggestedWordBytes) return answer;
  for (auto& [name, dictionary] : speller.dictionaries()) {
    for (std::string& suggestion : dictionary.suggest(word)) {
      // The limit is tested before a word is added, so the first dictionaries can use up all five
      // places and later ones are then not asked.
      if (answer.size() == kMaxSuggestions) return answer;
      if (std::find(answer.begin(), answer.end(), suggestion) == answer.end()) answer.push_back(std::move(suggestion));
    }
  }
  return answer;
}

Result<SpellStatus> add_word(Speller& speller, std::string_view word) {
  const std::string_view trimmed = trim_white_space(word);
  const std::vector<Word> found = words(trimmed, false);
  // The splitter must give back exactly the trimmed input: text it cuts into two words, or into
  // one word shorter than the input, is refused.
  if (found.size() != 1 || found.front().text != trimmed) {
    return fail(fmt::format("\"{}\" is not a single word", trimmed));
  }
  Stored next = speller.stored();
  // emplace reports false for a word already in the personal list, which ends the call without a
  // write.
  if (!next.personal.emplace(trimmed).second) return speller.status();
  if (auto saved = speller.save(std::move(next)); !saved) return fail(std::move(saved.error()));
  const std::string added(trimmed);
  // The word goes straight into each loaded dictionary, which spares rebuilding them all; reload()
  // would add it again from the stored list.
  for (auto& [name, dictionary] : speller.dictionaries()) {
    if (auto learnt = dictionary.add(added); !learnt) return fail(std::move(learnt.error()));
  }
  return speller.status();
}

Result<SpellStatus> remove_word(Speller& speller, std::string_view word) {
  Stored next = speller.stored();
  if (next.personal.erase(std::string(trim_white_space(word))) == 0) return speller.status();
  // A rebuild is needed here because Dictionary can add a word but has no way to take one out.
  return save_and_answer(speller, std::move(next), true);
}

Result<SpellStatus> set_dictionary_active(Speller& speller, const std::string& name, bool active) {
  if (auto known = require_installed(speller, name); !known) return fail(std::move(known.error()));
  Stored next = speller.stored();
  // True only when the set of inactive names really changed: activating "fr" erases it and counts
  // 1 if it was inactive, 0 if it was active already.
  const bool flipped = active ? next.inactive.erase(name) > 0 : next.inactive.insert(name).second;
  if (!flipped) return speller.status();
  return save_and_answer(speller, std::move(next), true);
}

Result<SpellStatus> remove_dictionary(Speller& speller, const std::string& name) {
  if (auto known = require_installed(speller, name); !known) return fail(std::move(known.error()));
  const std::filesystem::path folder = speller.dictionaries_dir();
  // The .aff goes first: installed() searches by that extension, so the name is no longer listed
  // even if deleting the .dic fails. A file that is already gone is no error for remove().
  for (const char* extension : {".aff", ".dic"}) {
    std::error_code ec;
    std::filesystem::remove(folder / (name + extension), ec);
    if (ec) return fail(ec.message());
  }
  Stored next = speller.stored();
  next.inactive.erase(name);
  return save_and_answer(speller, std::move(next), true);
}

Result<SpellStatus> spell_status(SpellState& state) {
  return with_speller(state, [](Speller& speller) { return speller.status(); });
}

Result<std::vector<std::vector<Range>>> spell_check(SpellState& state, const std::vector<std::string>& texts,
                                                    bool markdown) {
  return with_speller(state, [&](Speller& speller) { return check_texts(speller, texts, markdown); });
}

Result<std::vector<std::string>> spell_suggest(SpellState& state, const std::string& word) {
  return with_speller(state, [&](Speller& speller) { return suggest(speller, word); });
}

Result<SpellStatus> spell_add_word(SpellState& state, const std::string& word) {
  return with_speller(state, [&](Speller& speller) { return add_word(speller, word); });
}

Result<SpellStatus> spell_remove_word(SpellState& state, const std::string& word) {
  return with_speller(state, [&](Speller& speller) { return remove_word(speller, word); });
}

Result<SpellStatus> spell_set_dictionary_active(SpellState& state, const std::string& name, bool active) {
  return with_speller(state, [&](Speller& speller) { return set_dictionary_active(speller, name, active); });
}

Result<SpellStatus> spell_remove_dictionary(SpellState& state, const std::string& name) {
  return with_speller(state, [&](Speller& speller) { return remove_dictionary(speller, name); });
}

Result<SpellStatus> spell_add_dictionary(SpellState& state, ShellServices& shell) {
  // A closed picker or an unusable pick returns before with_speller, so neither opens the speller.
  const auto pick = shell.pick_open_file("", {FileFilter{"Hunspell dictionary", {"dic", "aff"}}});
  if (!pick) return fail(std::string(kCancelled));
  auto path = local_path(*pick);
  if (!path) return fail(std::move(path.error()));
  // The return type is spelled out because the two returns have different types, a failure and a
  // plain SpellStatus.
  return with_speller(state, [&](Speller& speller) -> Result<SpellStatus> {
    if (auto installed = speller.install(*path); !installed) return fail(std::move(installed.error()));
    return speller.status();
  });
}

}  // namespace korvalune::spelling
