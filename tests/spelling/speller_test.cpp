/*
 * Runs the speller and the command functions over a temporary spelling folder, with control over
 * whether a save succeeds. Three things are kept apart throughout: the dictionary files in the
 * folder, the setup saved in spelling.json, and the dictionaries loaded in memory. The status is
 * drawn from the files and the setup, while check and suggest use what is loaded. A command that
 * changes the setup has to save it first, and the tests compare all three after successes,
 * failures and commands that change nothing.
 */
#include "spelling/speller.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "spelling/commands.hpp"
#include "spelling_fixture.hpp"
#include "support/temp_dir.hpp"

namespace korvalune::spelling {
namespace {

namespace fs = std::filesystem;
using testing::write_dictionary;

class SpellerTest : public ::testing::Test {
 protected:
  fs::path spelling_dir() const { return data_.path() / "spelling"; }
  fs::path dictionaries() const { return spelling_dir() / "dictionaries"; }
  fs::path setup_file() const { return spelling_dir() / "spelling.json"; }

  // May be called more than once in a test; every speller works on the same folder, which is how
  // reopening is tried out. The writer reads the fixture's fields at each save, so a test can flip
  // refuse_writes_ while a speller is in use. The speller must not outlive the fixture, whose
  // address the writer holds.
  Speller open() {
    auto speller = Speller::open(spelling_dir(), [this](const fs::path& path, std::string_view bytes) -> Status {
      if (refuse_writes_) return fail(std::string("disk full"));
      // Counts saves that were let through; a refused one returns before this.
      ++writes_;
      return write_replacing(path, bytes);
    });
    EXPECT_TRUE(speller) << speller.error();
    return std::move(*speller);
  }

  testkit::TempDir data_;
  bool refuse_writes_ = false;
  int writes_ = 0;
};

std::vector<std::string> names_of(const SpellStatus& status) {
  std::vector<std::string> names;
  for (const auto& info : status.dictionaries) names.push_back(info.name);
  return names;
}

TEST_F(SpellerTest, FirstOpenCreatesTheFoldersButNoSetupFile) {
  Speller speller = open();
  EXPECT_TRUE(fs::is_directory(dictionaries()));
  // Opening alone saves nothing: the setup file appears with the first command that changes
  // something.
  EXPECT_FALSE(fs::exists(setup_file()));
  EXPECT_EQ(speller.status(), SpellStatus{});
  // With no dictionary loaded there is nothing to judge by, so no word is flagged.
  EXPECT_TRUE(speller.check("anything at all", false).empty());
}

TEST_F(SpellerTest, CorruptSetupFailsEveryOpenUntilMended) {
  fs::create_directories(spelling_dir());
  // Valid JSON, but a string where a list of words belongs.
  testkit::write_file_bytes(setup_file(), "{\"personal\":\"word\"}");
  AppState state(data_.path());
  // The same state is asked twice, then once more after the file is mended. A failed open must not
  // be remembered, as either a broken speller or a lasting error, or the app would need a restart.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto status = spell_status(state.spelling);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("spelling.json is corrupt: ")) << status.error();
  }
  // Mended on disk only; the next command has to open afresh to see it.
  testkit::write_file_bytes(setup_file(), "{\"personal\":[\"word\"]}");
  auto status = spell_status(state.spelling);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->personal, std::vector<std::string>{"word"});
}

TEST_F(SpellerTest, FindsDictionariesByExactLowerCaseExtensions) {
  fs::create_directories(dictionaries());
  // Half a pair: de has no .dic. The en_US files below don't count as a pair either, because .AFF
  // is upper case. Installing is more lenient about the case of its sources than this folder scan
  // is.
  testkit::write_file_bytes(dictionaries() / "de.aff", testing::kTinyAff);
  testkit::write_file_bytes(dictionaries() / "en_US.AFF", testing::kTinyAff);
  testkit::write_file_bytes(dictionaries() / "en_US.dic", testing::dic_text({"hello"}));
  write_dictionary(dictionaries(), "en.US", {"hello"});
  write_dictionary(dictionaries(), "Zz", {"hello"});
  testkit::write_file_bytes(dictionaries() / "notes.txt", "x");
  Speller speller = open();
  // Sorted by bytes, so "Zz" comes before "en.US": Z is 0x5a and e is 0x65.
  EXPECT_EQ(speller.installed(), (std::vector<std::string>{"Zz", "en.US"}));
  ASSERT_EQ(speller.dictionaries().size(), 2u);
  EXPECT_TRUE(speller.check("hello", false).empty());
}

TEST_F(SpellerTest, ABrokenDictionaryIsListedButNotLoaded) {
  write_dictionary(dictionaries(), "good", {"hello"});
  fs::create_directories(dictionaries());
  testkit::write_file_bytes(dictionaries() / "latin.aff", testing::kTinyAff);
  // The .aff says UTF-8 but the byte e4 here is Latin-1, so the text fails to decode. The pair
  // named "empty" fails for want of a count line.
  testkit::write_file_bytes(dictionaries() / "latin.dic", "1\nw\xe4rter\n");
  testkit::write_file_bytes(dictionaries() / "empty.aff", testing::kTinyAff);
  testkit::write_file_bytes(dictionaries() / "empty.dic", "");
  Speller speller = open();
  // The flag is the user's switch and not a sign of loading: the two broken dictionaries are
  // listed as active, so they can still be seen and removed.
  EXPECT_EQ(speller.status().dictionaries,
            (std::vector<DictionaryInfo>{{"empty", true}, {"good", true}, {"latin", true}}));
  ASSERT_EQ(speller.dictionaries().size(), 1u);
  EXPECT_EQ(speller.dictionaries().front().first, "good");
}

TEST_F(SpellerTest, AWordIsRightWhenAnyActiveDictionaryAcceptsIt) {
  write_dictionary(dictionaries(), "a", {"hello", "is"});
  write_dictionary(dictionaries(), "b", {"world", "is"});
  Speller speller = open();
  // "hello" is only in a and "world" only in b; "wrod" at 12 to 16 is in neither.
  EXPECT_EQ(speller.check("hello world wrod", false), (std::vector<Range>{{12, 16}}));
  auto off = set_dictionary_active(speller, "b", false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(off->dictionaries, (std::vector<DictionaryInfo>{{"a", true}, {"b", false}}));
  // With b off, "world" at 6 to 11 is flagged as well, without reopening.
  EXPECT_EQ(speller.check("hello world wrod", false), (std::vector<Range>{{6, 11}, {12, 16}}));
  ASSERT_TRUE(set_dictionary_active(speller, "a", false));
  // With every dictionary off nothing is flagged, where a plain "no dictionary accepts it" rule
  // would flag everything.
  EXPECT_TRUE(speller.check("hello world wrod", false).empty());
  // Even then there is one list per text, so that the caller can match results by position.
  EXPECT_EQ(check_texts(speller, {"", "x", "wrod"}, false), (std::vector<std::vector<Range>>{{}, {}, {}}));
}

TEST_F(SpellerTest, MisspeltRangesCountUtf16Units) {
  write_dictionary(dictionaries(), "en", {"is"});
  Speller speller = open();
  // The emoji takes two UTF-16 units and the space one, so "teh" is at 3 to 6; counted in UTF-8
  // bytes it would start at 5.
  EXPECT_EQ(check_texts(speller, {"Ths is a tset", "\U0001F600 teh"}, false),
            (std::vector<std::vector<Range>>{{{0, 3}, {9, 13}}, {{3, 6}}}));
  EXPECT_TRUE(check_texts(speller, {}, true).empty());
}

TEST_F(SpellerTest, SuggestionsAreDeduplicatedAcrossDictionariesAndCapped) {
  write_dictionary(dictionaries(), "a", {"cat", "cot"});
  write_dictionary(dictionaries(), "b", {"cut", "cat"});
  write_dictionary(dictionaries(), "c", {"bat", "eat", "fat", "hat", "mat", "pat", "rat", "sat"});
  Speller speller = open();
  const auto from_a = speller.dictionaries()[0].second.suggest("cst");
  const auto from_b = speller.dictionaries()[1].second.suggest("cst");
  ASSERT_FALSE(from_a.empty());
  // Makes sure the case is a real one: the first suggestion from a must also come from b, or
  // nothing would need deduplicating.
  ASSERT_NE(std::find(from_b.begin(), from_b.end(), from_a.front()), from_b.end());

  const std::vector<std::string> answer = suggest(speller, "cst");
  EXPECT_LE(answer.size(), 5u);
  std::vector<std::string> expected;
  // Rebuilds the expected answer by hand: a's suggestions in their order, then those of b not yet
  // seen, up to five in all.
  for (const auto* list : {&from_a, &from_b}) {
    for (const auto& s : *list) {
      if (expected.size() < 5 && std::find(expected.begin(), expected.end(), s) == expected.end())
        expected.push_back(s);
    }
  }
  EXPECT_EQ(answer, expected);
  // All eight words of the third dictionary are one letter away from "zat", so the cap has to cut
  // the list.
  EXPECT_EQ(suggest(speller, "zat").size(), 5u);
  // An overlong word gets no suggestions at all.
  EXPECT_TRUE(suggest(speller, std::string(361, 'c')).empty());
}

TEST_F(SpellerTest, AddWordRefusesAnythingButOneCheckableWord) {
  write_dictionary(dictionaries(), "en", {"is"});
  Speller speller = open();
  // Each of these yields no checkable word or one that isn't the whole input: capitals, inner
  // capitals, digits and single letters are skipped by the word scanner, and from "'tis" it takes
  // only "tis". Accepting them would save words that checking could never look up.
  for (const std::string word : {"colour scheme", "x", "COVID", "iPhone", "e-mail", "abc123", "ab@cd.e", "", "'tis"}) {
    SCOPED_TRACE(word);
    // The padding is trimmed before the test and before the message, which quotes the bare word.
    auto added = add_word(speller, "  " + word + " ");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), "\"" + word + "\" is not a single word");
  }
  // None of the refusals reached a save.
  EXPECT_FALSE(fs::exists(setup_file()));
  auto added = add_word(speller, "  colour  ");
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->personal, std::vector<std::string>{"colour"});
}

TEST_F(SpellerTest, PersonalWordsCountAtOnceAndGoOnRemoval) {
  write_dictionary(dictionaries(), "en", {"is"});
  Speller speller = open();
  // Six UTF-16 units, though the word is seven bytes long.
  EXPECT_EQ(speller.check("Z\u00fcrich", false), (std::vector<Range>{{0, 6}}));
  ASSERT_TRUE(add_word(speller, "Z\u00fcrich"));
  EXPECT_TRUE(speller.check("Z\u00fcrich is", false).empty());
  EXPECT_EQ(testkit::read_file_bytes(setup_file()),
            "{\n  \"inactive\": [],\n  \"personal\": [\n    \"Z\u00fcrich\"\n  ]\n}");

  // A reopened speller adds the saved word to every dictionary it loads.
  Speller reopened = open();
  EXPECT_TRUE(reopened.check("Z\u00fcrich", false).empty());

  // The word is trimmed here too. Removal must also reach the loaded dictionaries, or the word
  // would stay accepted until the next open.
  ASSERT_TRUE(remove_word(speller, " Z\u00fcrich "));
  EXPECT_EQ(speller.check("Z\u00fcrich", false), (std::vector<Range>{{0, 6}}));
  EXPECT_EQ(speller.status().personal, std::vector<std::string>{});
}

TEST_F(SpellerTest, CommandsThatChangeNothingWriteNothing) {
  write_dictionary(dictionaries(), "en", {"is"});
  Speller speller = open();
  ASSERT_TRUE(add_word(speller, "colour"));
  ASSERT_TRUE(set_dictionary_active(speller, "en", false));
  const int writes = writes_;
  // With the file gone, a needless save would show twice: in the count and as a file that has come
  // back.
  fs::remove(setup_file());

  auto again = add_word(speller, "colour");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->personal, std::vector<std::string>{"colour"});
  // Removing a word that isn't there succeeds quietly, since the wanted state already holds.
  EXPECT_TRUE(remove_word(speller, "absent"));
  EXPECT_TRUE(set_dictionary_active(speller, "en", false));
  ASSERT_TRUE(set_dictionary_active(speller, "en", true));  // flips: written
  EXPECT_EQ(writes_, writes + 1);
  fs::remove(setup_file());
  EXPECT_TRUE(set_dictionary_active(speller, "en", true));
  EXPECT_FALSE(fs::exists(setup_file()));
  EXPECT_EQ(writes_, writes + 1);
}

TEST_F(SpellerTest, DictionaryNamesCompareExactly) {
  write_dictionary(dictionaries(), "en_US", {"is"});
  Speller speller = open();
  // Unlike words, dictionary names are neither trimmed nor matched without regard to case; the
  // message repeats the name exactly as given.
  for (const std::string name : {"en_us", " en_US", "en_US "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(set_dictionary_active(speller, name, false).error(), "No dictionary named " + name);
    EXPECT_EQ(remove_dictionary(speller, name).error(), "No dictionary named " + name);
  }
}

TEST_F(SpellerTest, RemovingAnInactiveDictionaryForgetsIt) {
  write_dictionary(dictionaries(), "en_US", {"is"});
  write_dictionary(dictionaries(), "de", {"ist"});
  Speller speller = open();
  ASSERT_TRUE(set_dictionary_active(speller, "en_US", false));
  auto removed = remove_dictionary(speller, "en_US");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->dictionaries, (std::vector<DictionaryInfo>{{"de", true}}));
  EXPECT_FALSE(fs::exists(dictionaries() / "en_US.aff"));
  EXPECT_FALSE(fs::exists(dictionaries() / "en_US.dic"));
  // The name is gone from the inactive list as well as the folder, so a later install of en_US
  // doesn't find itself switched off.
  EXPECT_EQ(testkit::read_file_bytes(setup_file()), "{\n  \"inactive\": [],\n  \"personal\": []\n}");
}

// Every command that saves: on a failed save the setup, the dictionaries and the answer stay as they were, and a
// retry saves for real.
TEST_F(SpellerTest, AFailedSaveChangesNothing) {
  write_dictionary(dictionaries(), "en", {"is"});
  write_dictionary(dictionaries(), "de", {"ist"});
  Speller speller = open();
  ASSERT_TRUE(add_word(speller, "kept"));
  // Both snapshots are taken after one successful save, so a rollback to an empty setup would not
  // pass as unchanged.
  const Stored before = speller.stored();
  const SpellStatus status = speller.status();

  refuse_writes_ = true;
  EXPECT_EQ(add_word(speller, "colour").error(), "disk full");
  EXPECT_EQ(add_word(speller, "colour").error(), "disk full");  // a retry is no success either
  EXPECT_EQ(remove_word(speller, "kept").error(), "disk full");
  EXPECT_EQ(set_dictionary_active(speller, "de", false).error(), "disk full");
  EXPECT_EQ(speller.stored(), before);
  EXPECT_EQ(speller.status(), status);
  // "colour" is still flagged, so the refused word did not stay behind in a loaded dictionary, and
  // "ist" is accepted, so de is still on.
  EXPECT_EQ(speller.check("colour ist", false), (std::vector<Range>{{0, 6}}));
  // After this failure just the stored setup is compared; the status and check comparisons above
  // come before it.
  EXPECT_EQ(remove_dictionary(speller, "de").error(), "disk full");
  EXPECT_EQ(speller.stored(), before);

  refuse_writes_ = false;
  auto added = add_word(speller, "colour");
  ASSERT_TRUE(added) << added.error();
  // The personal words come back sorted, not in the order they were added.
  EXPECT_EQ(added->personal, (std::vector<std::string>{"colour", "kept"}));
  EXPECT_NE(testkit::read_file_bytes(setup_file()).find("colour"), std::string::npos);
}

// Installing saves the setup last: when that fails the files stay installed, but the setup and the loaded
// dictionaries are as before until a later command succeeds.
TEST_F(SpellerTest, AnInstallWhoseSaveFailsLoadsNothingNew) {
  testkit::TempDir sources;
  write_dictionary(sources.path(), "de", {"hallo"});
  Speller speller = open();
  refuse_writes_ = true;
  EXPECT_EQ(speller.install(sources.file("de.dic")).error(), "disk full");
  // The setup was never saved, so it is still the default one.
  EXPECT_EQ(speller.stored(), Stored{});
  EXPECT_TRUE(speller.dictionaries().empty());
  // The copied files are in the folder, and the status lists what is there, so "de" appears
  // although it is not loaded.
  EXPECT_EQ(speller.status().dictionaries, (std::vector<DictionaryInfo>{{"de", true}}));
}

}  // namespace
}  // namespace korvalune::spelling
