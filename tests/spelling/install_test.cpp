/*
 * Exercises the path by which a picked .dic or .aff file becomes an installed dictionary. The
 * first tests take the text steps on their own: finding the declared encoding, rewriting the SET
 * line, decoding to UTF-8 and turning a file URL into a path. The fixture's tests then run the
 * whole path through a Speller opened on one temporary folder, with sources laid out in another,
 * and read back the stored files, the installed list and the results of check. An installed name
 * blocks a second install, so a test that reinstalls removes the dictionary first.
 */
#include "spelling/install.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "spelling/commands.hpp"
#include "spelling/speller.hpp"
#include "spelling_fixture.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace korvalune::spelling {
namespace {

namespace fs = std::filesystem;
using testing::dic_text;
using testing::kTinyAff;

TEST(DeclaredEncoding, FirstSetLineCounts) {
  struct Case {
    std::string aff;
    std::string expected;
  };
  // UTF-8 is the answer when no SET line counts. Outer spaces and the carriage return are dropped
  // and the name is upper-cased, so "  SET  iso-8859-1  \r" gives ISO-8859-1. A tab after SET or a
  // lower-case "set" does not count, and a stray byte becomes U+FFFD so that the name can be shown
  // in a message.
  for (const Case& c : std::vector<Case>{{"", "UTF-8"},
                                         {"TRY abc\n", "UTF-8"},
                                         {"  SET  iso-8859-1  \r\nSET KOI8-R\n", "ISO-8859-1"},
                                         {"SET\tISO8859-1\nset koi8-r\n", "UTF-8"},
                                         {"# x\nSET koi8-r", "KOI8-R"},
                                         {"SET x\xff\n", "X\uFFFD"}}) {
    SCOPED_TRACE(c.aff);
    EXPECT_EQ(declared_encoding(c.aff), c.expected);
  }
}

TEST(SetUtf8, RewritesOnlyTheFirstSetLine) {
  // The whole line is replaced, its indent included, and a missing final line feed is added. The
  // later SET line stays as it is.
  EXPECT_EQ(set_utf8("  SET ISO8859-1\nTRY a\nSET KOI8-R"), "SET UTF-8\nTRY a\nSET KOI8-R\n");
  // Without a SET line one is put in front, so the stored file always declares its encoding.
  EXPECT_EQ(set_utf8("TRY a\n"), "SET UTF-8\nTRY a\n");
  EXPECT_EQ(set_utf8("SET UTF-8\n"), "SET UTF-8\n");
}

TEST(Decode, ConvertsToUtf8WithLineFeeds) {
  // The literal is split because a hex escape takes every hex digit that follows: joined up, the
  // "a" would become part of \xBF. The mark is dropped and \r\n becomes \n, but a lone \r stays.
  EXPECT_EQ(*decode("\xEF\xBB\xBF"
                    "a\r\nb\rc",
                    "UTF-8", "x.dic"),
            "a\nb\rc");
  EXPECT_EQ(*decode("w\xe4rter\r\n", "ISO8859-1", "x.dic"), "w\xc3\xa4rter\n");
  // The byte order mark is dropped under Latin-1 as well, instead of turning into three letters;
  // the 0xff after it becomes U+00FF, which is c3 bf in UTF-8.
  EXPECT_EQ(*decode("\xEF\xBB\xBF\xff", "LATIN1", "x.dic"), "\xc3\xbf");
  // Bad UTF-8 is an error and is not patched with replacement characters. The message uses the
  // name UTF-8 even when the file said UTF8.
  EXPECT_EQ(decode("w\xe4rter", "UTF8", "/d/x.dic").error(), "/d/x.dic says UTF-8 but isn't");
  // The encoding name must match as a whole: ISO8859-15 merely begins like the supported
  // ISO8859-1.
  EXPECT_EQ(decode("a", "ISO8859-15", "/d/x.aff").error(),
            "/d/x.aff is in ISO8859-15; only UTF-8 and ISO8859-1 dictionaries can be added \u2014 convert it to UTF-8 "
            "first");
}

// A plain path is taken literally, while a file URL has its percent escapes decoded. An empty host
// or localhost means this machine; another host is refused.
TEST(LocalPath, AcceptsPathsAndLocalFileUrls) {
  EXPECT_EQ(*local_path("/tmp/a b.dic"), "/tmp/a b.dic");
  EXPECT_EQ(*local_path("file:///tmp/a%20b.dic"), "/tmp/a b.dic");
  EXPECT_EQ(*local_path("file://localhost/tmp/x.aff"), "/tmp/x.aff");
  EXPECT_FALSE(local_path("file://server/share/x.aff"));
}

class InstallTest : public ::testing::Test {
 protected:
  // Opening can fail, so the speller sits in an optional that is filled here. EXPECT is used
  // because ASSERT returns from the function, which a constructor does not allow.
  InstallTest() {
    auto opened = Speller::open(data_.path() / "spelling");
    EXPECT_TRUE(opened) << opened.error();
    speller_.emplace(std::move(*opened));
  }

  fs::path installed(const std::string& file) const { return data_.path() / "spelling" / "dictionaries" / file; }
  // A source pair in the picking folder.
  fs::path source(const std::string& name, std::string_view aff, std::string_view dic) const {
    testkit::write_file_bytes(from_.file(name + ".aff"), aff);
    testkit::write_file_bytes(from_.file(name + ".dic"), dic);
    return from_.file(name + ".dic");
  }
  Speller& speller() { return *speller_; }

  testkit::TempDir data_;
  testkit::TempDir from_;
  std::optional<Speller> speller_;
};

TEST_F(InstallTest, EitherFileOfThePairInstalls) {
  source("de_DE", kTinyAff, dic_text({"hallo"}));
  ASSERT_TRUE(speller().install(from_.file("de_DE.aff")));
  EXPECT_EQ(speller().installed(), std::vector<std::string>{"de_DE"});
  EXPECT_TRUE(speller().check("hallo", false).empty());
  // Without this removal the second install would be refused as already installed.
  ASSERT_TRUE(remove_dictionary(speller(), "de_DE"));

  ASSERT_TRUE(speller().install(from_.file("de_DE.dic")));
  EXPECT_EQ(speller().installed(), std::vector<std::string>{"de_DE"});

  // Only the last extension is cut off: en.US.dic gives the name en.US and the sibling en.US.aff.
  source("en.US", kTinyAff, dic_text({"hello"}));
  ASSERT_TRUE(speller().install(from_.file("en.US.dic")));
  EXPECT_TRUE(fs::exists(installed("en.US.aff")));
  EXPECT_TRUE(fs::exists(installed("en.US.dic")));
}

TEST_F(InstallTest, RefusesWhatIsNotAnInstallableDictionary) {
  source("de_DE", kTinyAff, dic_text({"hallo"}));
  source("my dict", kTinyAff, dic_text({"hallo"}));
  testkit::write_file_bytes(from_.file("solo.dic"), dic_text({"hallo"}));
  testkit::write_file_bytes(from_.file("bad.aff"), kTinyAff);
  testkit::write_file_bytes(from_.file("bad.dic"), "hallo\n");
  struct Case {
    std::string pick;
    std::string error;
  };
  // Installed up front so that picking de_DE.dic again below meets the "installed already"
  // refusal.
  ASSERT_TRUE(speller().install(from_.file("de_DE.dic")));
  // Each case stops at a different check, apart from the first two, which share one. notes.txt was
  // not written at all, yet the complaint is about its extension, so that is looked at before the
  // file is.
  for (const Case& c : std::vector<Case>{
           {"notes.txt", "Pick a Hunspell dictionary: its .dic or .aff file"},
           {"de_DE", "Pick a Hunspell dictionary: its .dic or .aff file"},
           {"my dict.dic", "\"my dict\" can't be a dictionary's name: use letters, digits, - _ or ."},
           {"de_DE.dic", "de_DE is installed already: remove it first to replace it"},
           {"solo.dic", from_.file("solo.aff").string() +
                            " is missing: a dictionary is a .aff and a .dic with the same name, side by side"},
           {"bad.dic",
            "bad is not a dictionary the spell checker can read: line 1 of the .dic file is not a word count"},
       }) {
    SCOPED_TRACE(c.pick);
    auto result = speller().install(from_.file(c.pick));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // The refusals leave the store alone: the earlier dictionary is still the only one, and bad.dic,
  // which got as far as being parsed, left no copy behind.
  EXPECT_EQ(speller().installed(), std::vector<std::string>{"de_DE"});
  EXPECT_FALSE(fs::exists(installed("bad.dic")));
}

// A FIFO as the picked file or as its sibling is refused at once: the install never waits for a writer while it holds
// the spelling lock (and with it every other spelling command).
TEST_F(InstallTest, AFifoInThePairIsRefusedWithoutWaiting) {
  testkit::write_file_bytes(from_.file("fifo_dic.aff"), kTinyAff);
  testkit::make_fifo(from_.file("fifo_dic.dic"));
  testkit::make_fifo(from_.file("fifo_aff.aff"));
  testkit::write_file_bytes(from_.file("fifo_aff.dic"), dic_text({"hallo"}));
  // Two pairs with two picks each, so the FIFO is once the picked file and once the sibling, for
  // both extensions.
  for (const std::string name : {"fifo_dic", "fifo_aff"}) {
    for (const std::string extension : {".aff", ".dic"}) {
      SCOPED_TRACE(name + extension);
      const fs::path fifo = from_.file(name + (name == "fifo_dic" ? ".dic" : ".aff"));
      // There are two layers of result: the outer one is empty when the install blocked on the
      // FIFO, the inner one is what install returned.
      auto result = testkit::unless_blocked(fifo, [&] { return speller().install(from_.file(name + extension)); });
      ASSERT_TRUE(result) << "the install waited on the FIFO";
      ASSERT_FALSE(*result);
      // The message names the FIFO itself, even when the other file of the pair was picked.
      EXPECT_EQ(result->error(), fifo.string() + " is not a regular file");
    }
  }
  EXPECT_TRUE(speller().installed().empty());
}

// The spelling folders and every file written into them are their owner's only, whatever the file-creation mask.
TEST_F(InstallTest, TheSpellingStoreIsItsOwnersOnly) {
  // Under 022 a folder created with 0777 would end up 0755 and a file created with 0666 would be
  // 0644. Finding 0700 and 0600 therefore shows that the store sets its own modes. The mask
  // belongs to the whole process, so it is put back afterwards.
  const mode_t mask = ::umask(022);
  source("de", kTinyAff, dic_text({"hallo"}));
  ASSERT_TRUE(speller().install(from_.file("de.dic")));
  ASSERT_TRUE(add_word(speller(), "Zürich"));
  ::umask(mask);
  const fs::path store = data_.path() / "spelling";
  struct Case {
    fs::path path;
    mode_t mode;
  };
  for (const Case& c : std::vector<Case>{{store, 0700},
                                         {store / "dictionaries", 0700},
                                         {store / "spelling.json", 0600},
                                         {installed("de.aff"), 0600},
                                         {installed("de.dic"), 0600}}) {
    SCOPED_TRACE(c.path.string());
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    // st_mode also holds the file type; the mask leaves just the permission bits to compare.
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
}

TEST_F(InstallTest, Latin1SourcesAreStoredAsUtf8) {
  // The .dic has no encoding of its own: it is decoded by what the .aff declares. Both are stored
  // as UTF-8 with plain line feeds, and the SET line is changed to match.
  source("de", "SET ISO8859-1\r\nTRY a\xe4\r\n", "1\r\nw\xe4rter\r\n");
  ASSERT_TRUE(speller().install(from_.file("de.dic")));
  EXPECT_EQ(testkit::read_file_bytes(installed("de.dic")), "1\nw\xc3\xa4rter\n");
  EXPECT_EQ(testkit::read_file_bytes(installed("de.aff")), "SET UTF-8\nTRY a\xc3\xa4\n");
  EXPECT_TRUE(speller().check("w\u00e4rter", false).empty());
  // The range is 5 long although the word takes 6 bytes in UTF-8, since ranges count UTF-16 units.
  EXPECT_EQ(speller().check("w\u00e4rtr", false), (std::vector<Range>{{0, 5}}));

  // Both texts are plain ASCII, so it is the declared name alone that gets this pair refused.
  source("ru", "SET KOI8-R\n", "1\nslovo\n");
  EXPECT_EQ(speller().install(from_.file("ru.aff")).error(),
            from_.file("ru.aff").string() +
                " is in KOI8-R; only UTF-8 and ISO8859-1 dictionaries can be added \u2014 convert it to UTF-8 first");
}

TEST_F(InstallTest, ASiblingThatDiffersOnlyInCaseIsFound) {
  testkit::write_file_bytes(from_.file("de_DE.AFF"), kTinyAff);
  testkit::write_file_bytes(from_.file("de_DE.DIC"), dic_text({"hallo"}));
  ASSERT_TRUE(speller().install(from_.file("de_DE.DIC")));
  // The installed list recognises lower-case extensions only, so its showing de_DE means the
  // copies were stored as .aff and .dic.
  EXPECT_EQ(speller().installed(), std::vector<std::string>{"de_DE"});

  // Two candidates: neither is taken.
  testkit::write_file_bytes(from_.file("fr.AFF"), kTinyAff);
  testkit::write_file_bytes(from_.file("fr.Aff"), kTinyAff);
  testkit::write_file_bytes(from_.file("fr.dic"), dic_text({"bonjour"}));
  // There is no fr.aff, and with two equally good matches the .aff counts as missing instead of
  // being chosen by directory order.
  EXPECT_NE(speller().install(from_.file("fr.dic")).error().find(" is missing: "), std::string::npos);
}

TEST_F(InstallTest, SourcesUpTo64MiBAreAccepted) {
  // The filler is one long comment line. The head, the filler and the final line feed add up to
  // exactly the limit, which is still accepted.
  const std::string head = "SET UTF-8\n# ";
  std::string aff = head + std::string(kMaxDictionaryFileBytes - head.size() - 1, 'x') + "\n";
  ASSERT_EQ(aff.size(), kMaxDictionaryFileBytes);
  source("big", aff, dic_text({"hello"}));
  aff.clear();
  ASSERT_TRUE(speller().install(from_.file("big.dic")));
  // The SET line already reads "SET UTF-8", so storing the file does not change its size.
  EXPECT_EQ(fs::file_size(installed("big.aff")), kMaxDictionaryFileBytes);

  source("over", kTinyAff, "");
  // Resizing gives the file its length without building the content in memory.
  fs::resize_file(from_.file("over.dic"), kMaxDictionaryFileBytes + 1);
  // One byte over is refused. The size is shown in whole MiB, rounded down, so here it reads the
  // same as the limit. The .aff was picked, so the sibling's size is checked too.
  EXPECT_EQ(speller().install(from_.file("over.aff")).error(),
            from_.file("over.dic").string() + " is too large (64 MiB); the limit is 64 MiB");
  fs::resize_file(from_.file("over.dic"), 70ull * 1024 * 1024);
  EXPECT_NE(speller().install(from_.file("over.aff")).error().find("(70 MiB); the limit is 64 MiB"), std::string::npos);
}

TEST_F(InstallTest, AReinstalledDictionaryStartsSwitchedOn) {
  source("de", kTinyAff, dic_text({"hallo"}));
  ASSERT_TRUE(speller().install(from_.file("de.dic")));
  // The name now sits in the saved inactive list. Removing the dictionary has to take it out
  // again, or the reinstalled one would start switched off.
  ASSERT_TRUE(set_dictionary_active(speller(), "de", false));
  ASSERT_TRUE(remove_dictionary(speller(), "de"));
  ASSERT_TRUE(speller().install(from_.file("de.dic")));
  EXPECT_EQ(speller().status().dictionaries, (std::vector<DictionaryInfo>{{"de", true}}));
}

// The one test against a real dictionary: the system's American English.
TEST_F(InstallTest, ChecksRealEnglish) {
  const fs::path system_dic = "/usr/share/hunspell/en_US.dic";
  // This needs the system's dictionary package: without it the test fails and is not skipped.
  ASSERT_TRUE(fs::exists(system_dic)) << "install hunspell-en-us";
  ASSERT_TRUE(speller().install(system_dic));
  // The second text has an apostrophe word and commas and must come back clean, as an empty list
  // in its own place.
  EXPECT_EQ(check_texts(speller(), {"Ths is a tset", "The quick brown fox, don't you think?"}, false),
            (std::vector<std::vector<Range>>{{{0, 3}, {9, 13}}, {}}));
  const auto suggestions = suggest(speller(), "teh");
  EXPECT_NE(std::find(suggestions.begin(), suggestions.end(), "the"), suggestions.end());
}

}  // namespace
}  // namespace korvalune::spelling
