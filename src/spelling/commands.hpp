// The spelling commands of the page. Each takes the lock "spelling" (opening the speller on first use) and holds it
// until its answer is built; the dictionary picker of `add_dictionary` runs before the lock is taken.
//
// A command that changes the setup changes a copy, saves it, and only then takes it: a failed save changes nothing
// and answers the system's error text. A command that changes nothing writes no file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/shell_services.hpp"
#include "result.hpp"
#include "spelling/speller.hpp"

namespace korvalune::spelling {

// On an open speller (the lock held by the caller).
[[nodiscard]] std::vector<std::vector<Range>> check_texts(Speller& speller, const std::vector<std::string>& texts,
                                                          bool markdown);
// At most five suggestions, in dictionary order, without repeats; none for a word over 360 bytes.
[[nodiscard]] std::vector<std::string> suggest(Speller& speller, const std::string& word);
[[nodiscard]] Result<SpellStatus> add_word(Speller& speller, std::string_view word);
[[nodiscard]] Result<SpellStatus> remove_word(Speller& speller, std::string_view word);
[[nodiscard]] Result<SpellStatus> set_dictionary_active(Speller& speller, const std::string& name, bool active);
[[nodiscard]] Result<SpellStatus> remove_dictionary(Speller& speller, const std::string& name);

// The commands as the page calls them.
[[nodiscard]] Result<SpellStatus> spell_status(SpellState& state);
[[nodiscard]] Result<std::vector<std::vector<Range>>> spell_check(SpellState& state,
                                                                  const std::vector<std::string>& texts, bool markdown);
[[nodiscard]] Result<std::vector<std::string>> spell_suggest(SpellState& state, const std::string& word);
[[nodiscard]] Result<SpellStatus> spell_add_word(SpellState& state, const std::string& word);
[[nodiscard]] Result<SpellStatus> spell_remove_word(SpellState& state, const std::string& word);
[[nodiscard]] Result<SpellStatus> spell_set_dictionary_active(SpellState& state, const std::string& name, bool active);
[[nodiscard]] Result<SpellStatus> spell_remove_dictionary(SpellState& state, const std::string& name);
// Shows the file picker ("CANCELLED" when it is closed), then installs the picked dictionary.
[[nodiscard]] Result<SpellStatus> spell_add_dictionary(SpellState& state, ShellServices& shell);

}  // namespace korvalune::spelling
