// The spelling commands as the page reaches them: through the dispatcher, as tasks, with JSON in and out.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app_state/app_state.hpp"
#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "spelling_fixture.hpp"
#include "support/command_calls.hpp"
#include "support/temp_dir.hpp"

namespace korvalune {
namespace {

namespace fs = std::filesystem;

// A shell whose file picker answers `pick` (cancelled when absent) and remembers the filters it was shown.
class PickingShell : public testkit::NullShell {
 public:
  // The filters are kept before the answer is returned, so a test can inspect them after a
  // cancelled pick too.
  std::optional<std::string> pick_open_file(std::string_view, const std::vector<FileFilter>& filters) override {
    filters_ = filters;
    return pick;
  }
  std::optional<std::string> pick;
  std::vector<FileFilter> filters_;
};

class SpellingRowsTest : public ::testing::Test {
 protected:
  SpellingRowsTest() : state_(data_.path()), runtime_(Runtime::Threads{.tasks = 2, .blocking = 1}) {
    add_command_rows(dispatcher_);
  }
  std::string answer(std::string name, std::string body) {
    return testkit::answer_text(dispatcher_, std::move(name), std::move(body));
  }
  fs::path dictionaries() const { return data_.path() / "spelling" / "dictionaries"; }

  // Declaration order matters from here down: state_ is built from data_.path(), and dispatcher_
  // takes runtime_, shell_ and state_, so each must come after what it uses. Destruction runs
  // backwards, so the dispatcher goes before the things it was given.
  testkit::TempDir data_;
  testkit::TempDir sources_;
  AppState state_;
  PickingShell shell_;
  Runtime runtime_;
  Dispatcher dispatcher_{runtime_, shell_, &state_};
};

TEST_F(SpellingRowsTest, ChecksTextsIntoUtf16Ranges) {
  spelling::testing::write_dictionary(dictionaries(), "en", {"is", "a"});
  EXPECT_EQ(answer("spell_check", R"({"texts":["Ths is a tset"],"markdown":false})"), "[[[0,3],[9,13]]]");
  // One list comes back per text, in order, so the empty text keeps its place. In the second text
  // the code span hides `teh` and "is" is in the dictionary.
  EXPECT_EQ(answer("spell_check", R"({"texts":["","`teh` is","teh"],"markdown":true})"), "[[],[],[[0,3]]]");
  EXPECT_EQ(answer("spell_check", R"({"texts":[],"markdown":true})"), "[]");
  EXPECT_EQ(answer("spell_check", R"({"texts":["x"]})"),
            "ERR:invalid args `markdown` for command `spell_check`: command spell_check missing required key markdown");
}

TEST_F(SpellingRowsTest, AnswersTheStatusInCompactForm) {
  EXPECT_EQ(answer("spell_status", "{}"), R"({"dictionaries":[],"personal":[]})");
  EXPECT_TRUE(fs::is_directory(dictionaries()));
  // The speller is already open by now; the next answer lists "en" all the same, so the list
  // follows the folder and not what was there at opening.
  spelling::testing::write_dictionary(dictionaries(), "en", {"is"});
  // The raw string sends a JSON escape, while the expected text holds the letter itself: answers
  // carry UTF-8 unescaped.
  EXPECT_EQ(answer("spell_add_word", R"({"word":"Z\u00fcrich"})"),
            "{\"dictionaries\":[{\"name\":\"en\",\"active\":true}],\"personal\":[\"Z\u00fcrich\"]}");
  EXPECT_EQ(answer("spell_set_dictionary_active", R"({"name":"en","active":false})"),
            "{\"dictionaries\":[{\"name\":\"en\",\"active\":false}],\"personal\":[\"Z\u00fcrich\"]}");
  EXPECT_EQ(answer("spell_remove_word", R"({"word":"Z\u00fcrich"})"),
            R"({"dictionaries":[{"name":"en","active":false}],"personal":[]})");
  EXPECT_EQ(answer("spell_remove_dictionary", R"({"name":"de"})"), "ERR:No dictionary named de");
  EXPECT_EQ(answer("spell_suggest", R"({"word":"x"})"), "[]");
}

TEST_F(SpellingRowsTest, AddsAPickedDictionary) {
  // No pick is set yet, which the shell reports as a cancelled dialog.
  EXPECT_EQ(answer("spell_add_dictionary", "{}"), "ERR:CANCELLED");
  ASSERT_EQ(shell_.filters_.size(), 1u);
  EXPECT_EQ(shell_.filters_[0].name, "Hunspell dictionary");
  EXPECT_EQ(shell_.filters_[0].extensions, (std::vector<std::string>{"dic", "aff"}));

  spelling::testing::write_dictionary(sources_.path(), "de", {"hallo"});
  // The picker may answer with a file URL, and with the .aff half of the pair.
  shell_.pick = "file://" + (sources_.path() / "de.aff").string();
  EXPECT_EQ(answer("spell_add_dictionary", "{}"), R"({"dictionaries":[{"name":"de","active":true}],"personal":[]})");
  // "hallo" comes from the new dictionary, so only "welt" at 6 to 10 is flagged.
  EXPECT_EQ(answer("spell_check", R"({"texts":["hallo welt"],"markdown":false})"), "[[[6,10]]]");
  EXPECT_EQ(answer("spell_add_dictionary", "{}"), "ERR:de is installed already: remove it first to replace it");
}

}  // namespace
}  // namespace korvalune
