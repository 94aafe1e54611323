/*
 * Checks how notes are read back from a vault: one by id, as a full list, and as the list for
 * reference lookup. Test data goes straight into the vault, past the edit commands, so ids, sort
 * orders and even broken bytes can be chosen freely. Both lists exist as records and as finished
 * JSON text, and the records are the yardstick: the text must equal their JSON byte for byte and
 * fail with the same error.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "notes/commands.hpp"
#include "notes/note.hpp"
#include "notes/notes_fixture.hpp"

namespace korvalune::notes {
namespace {

using testkit::value_of;
using vault::model::to_hex;
using vault::store::Kind;

// Only the first byte is set, so ids sort by n and are easy to tell apart in hex: id_of(3) reads
// as "03" followed by 30 zeros.
ItemId id_of(std::uint8_t n) {
  ItemId id{};
  id[0] = n;
  return id;
}

class NoteReading : public testkit::NotesTest {
 protected:
  // Installs a plaintext vault. A test may call install again under another file name to go on
  // with a new, empty one.
  void SetUp() override { install(); }

  // Stores a note directly, with the body given (absent: no body at all).
  void plant(const ItemId& id, std::int64_t sort, std::optional<std::string_view> body, std::string title = "t") {
    NoteMeta meta;
    meta.title = std::move(title);
    meta.sort = sort;
    meta.created = meta.updated = "2024-03-05T14:07:09Z";
    on_vault([&](vault::Vault& v) {
      // An absent body is passed on as absent, not as an empty span. Planting an id a second time
      // replaces that note, which is how later tests spoil one that was readable before.
      std::optional<std::span<const std::uint8_t>> bytes;
      if (body) bytes = vault::text_bytes(*body);
      value_of(v.put(id, Kind::Note, meta, bytes));
    });
  }

  // Neither the text nor the note's existence is checked on the way in, so broken UTF-8 and rows
  // without a note can be planted.
  void plant_view_state(const ItemId& id, std::string_view payload) {
    on_vault([&](vault::Vault& v) {
      auto row = value_of(v.view_state_record(id, vault::text_bytes(payload)));
      value_of(v.store().put_view_state(row));
    });
  }
};

std::vector<std::string> ids_of(const std::vector<Note>& notes) {
  std::vector<std::string> ids;
  for (const auto& n : notes) ids.push_back(n.id);
  return ids;
}

TEST_F(NoteReading, ListsBySortOrderThenId) {
  plant(id_of(2), 0, "b");
  plant(id_of(1), 0, "a");
  plant(id_of(3), -1, "c");
  plant(id_of(0xf0), 5, "d");
  // The sort orders are 0, 0, -1 and 5: id 3 leads with its negative value, 1 and 2 tie at 0 and
  // fall back to the id, and 0xf0 comes last.
  auto notes = value_of(get_all_notes(state_));
  EXPECT_EQ(ids_of(notes), (std::vector<std::string>{to_hex(id_of(3)), to_hex(id_of(1)), to_hex(id_of(2)),
                                                      to_hex(id_of(0xf0))}));
  auto metas = on_vault([](vault::Vault& v) { return value_of(load_note_metas(v)); });
  ASSERT_EQ(metas.size(), 4u);
  EXPECT_EQ(metas[0].first, id_of(3));
  EXPECT_EQ(metas[1].first, id_of(1));
  EXPECT_EQ(metas[3].first, id_of(0xf0));
}

TEST_F(NoteReading, WritesEveryKeyInOrderWithNulls) {
  plant(id_of(1), 7, std::nullopt, "Title");
  auto note = value_of(get_note(state_, to_hex(id_of(1))));
  // value_of has already ruled out an error; this checks the optional inside, which is empty when
  // no such note exists.
  ASSERT_TRUE(note);
  // ordered_json keeps the keys in the order they were added, so this fixes the key order as well
  // as the values. The absent body reads as "" and the absent view state as "{}". In the format
  // string doubled braces stand for single ones, and {0} fills both id and history_id.
  EXPECT_EQ(nlohmann::ordered_json(*note).dump(),
            fmt::format(R"({{"id":"{0}","parent_id":null,"title":"Title","content":"","sort_order":7,)"
                        R"("created_at":"2024-03-05T14:07:09Z","updated_at":"2024-03-05T14:07:09Z","view_state":"{{}}",)"
                        R"("history_id":"{0}","auto_checkpoint_enabled":true,"leaf_color":null,"note_color":null,)"
                        R"("note_color_treatment":null,"tags":null}})",
                        to_hex(id_of(1))));
}

TEST(NoteListText, MatchesTheRecordsJson) {
  Note plain;
  plain.id = plain.history_id = std::string(32, 'a');
  plain.view_state = "{}";
  Note odd = plain;
  odd.parent_id = std::string(32, 'b');
  odd.title = "quote \" backslash \\ tab \t";
  // The JSON library escapes control characters below 0x20 but passes DEL, the accented letter,
  // U+2028 and the slash through unchanged. The text writer has to make the same choice for each
  // of them.
  odd.content = "ctrl \x01 \x1f nl \n cr \r del \x7f caf\u00e9 \u2028 /slash";
  // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
  // the type before the minus applies.
  odd.sort_order = -9223372036854775807 - 1;
  odd.tags = std::vector<std::string>{"x", "\u00fc"};
  odd.note_color = "#fff";
  const std::vector<Note> notes{plain, odd};
  EXPECT_EQ(to_json_text(notes), nlohmann::ordered_json(notes).dump());
  EXPECT_EQ(to_json_text({}), "[]");
}

// The list commands' answers: exactly the records' JSON, for notes of every shape, more notes than one read of the
// store takes, plaintext and sealed.
TEST_F(NoteReading, ListAnswersAreTheRecordsJson) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "sealed" : "plaintext");
    // The two rounds use different file names, so the sealed round starts from an empty vault of
    // its own.
    install(encrypted, encrypted ? "sealed.vault" : "plain.vault");
    for (std::uint8_t n = 1; n <= 150; ++n) {
      // The run of x's grows with n, from 37 to 5550 bytes, so the reads meet bodies of very
      // different sizes.
      std::string body = fmt::format("line {}\n\"quoted\" \\ tab\t caf\u00e9 {}", n, std::string(n * 37, 'x'));
      if (n % 5 == 0) body += " #ref[entry]";
      // The middle falls inside the run of x's, so the two-byte letter near the front is not
      // split: n = 7 has 259 x's behind about 30 other bytes.
      if (n % 7 == 0) body.insert(body.size() / 2, "\x01\x1f");
      // n % 9 - 4 spreads the notes over sort orders -4 to 4 with 16 or 17 on each, so ties are
      // settled by id many times. Multiples of 11 get no body.
      plant(id_of(n), n % 9 - 4, n % 11 == 0 ? std::nullopt : std::optional<std::string_view>(body),
            fmt::format("Title \"{}\"", n));
    }
    on_vault([&](vault::Vault& v) {
      // Gives one note a value in the parent, tag and colour fields that are null elsewhere. The
      // empty leaf colour must come out as "" and not as null.
      NoteMeta meta = *value_of(v.meta<NoteMeta>(id_of(3)));
      meta.parent = to_hex(id_of(1));
      meta.tags = std::vector<std::string>{"a\"b", "\u00fc"};
      meta.leaf_color = "";
      meta.note_color = "#fff";
      meta.note_color_treatment = "wash";
      meta.auto_checkpoint = false;
      value_of(v.put_meta(id_of(3), Kind::Note, meta));
    });
    // A body whose escaped form is larger than the whole vault file, so the answer outgrows what it reserved.
    plant(id_of(200), 0, std::string(400000, '\x01'));
    plant_view_state(id_of(2), R"({"folds":{"a":true}})");
    plant_view_state(id_of(100), R"({"position":3})");
    EXPECT_EQ(value_of(get_all_notes_text(state_)), to_json_text(value_of(get_all_notes(state_))));
    EXPECT_EQ(value_of(get_notes_for_ref_lookup_text(state_)),
              to_json_text(value_of(get_notes_for_ref_lookup(state_))));
  }
}

TEST_F(NoteReading, ListAnswerIsAnArrayOfNoteObjects) {
  plant(id_of(2), 0, "b\n", "B");
  plant(id_of(1), 0, std::nullopt, "A");
  plant_view_state(id_of(2), R"({"folds":{}})");
  const std::string a = to_hex(id_of(1));
  const std::string b = to_hex(id_of(2));
  const std::string times = R"("created_at":"2024-03-05T14:07:09Z","updated_at":"2024-03-05T14:07:09Z")";
  // The last brace closes the note object. It is single because this text goes in as an argument,
  // and only the format string itself needs doubled braces.
  const std::string rest = R"("auto_checkpoint_enabled":true,"leaf_color":null,"note_color":null,)"
                           R"("note_color_treatment":null,"tags":null})";
  // Both notes have sort order 0, so A comes first by its id although it was planted second. The
  // view state is a JSON string, not a nested object, hence the escaped quotes inside it.
  EXPECT_EQ(value_of(get_all_notes_text(state_)),
            "[" +
                fmt::format(R"({{"id":"{0}","parent_id":null,"title":"A","content":"","sort_order":0,{1},)"
                            R"("view_state":"{{}}","history_id":"{0}",{2})",
                            a, times, rest) +
                "," +
                fmt::format(R"({{"id":"{0}","parent_id":null,"title":"B","content":"b\n","sort_order":0,{1},)"
                            R"("view_state":"{{\"folds\":{{}}}}","history_id":"{0}",{2})",
                            b, times, rest) +
                "]");
  install(false, "empty.vault");
  EXPECT_EQ(value_of(get_all_notes_text(state_)), "[]");
  EXPECT_EQ(value_of(get_notes_for_ref_lookup_text(state_)), "[]");
}

// The answers fail as the lists of records do, with the first failure a note-by-note read meets.
TEST_F(NoteReading, ListAnswersFailAsTheListsDo) {
  // spoil runs after the 80 readable notes are in place and replaces or adds to some of their
  // data.
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  int round = 0;
  for (const Case& c : std::initializer_list<Case>{
           {"a body that is not UTF-8", [&] { plant(id_of(70), 1, std::string_view("bad \xff", 5)); }},
           {"two of them, the first in the store's order last in the list's",
            [&] {
              plant(id_of(70), 9, std::string_view("\xc3", 1));
              plant(id_of(3), 1, std::string_view("\xc3", 1));
            }},
           {"a view state that is not UTF-8", [&] { plant_view_state(id_of(5), std::string_view("\xc3", 1)); }},
       }) {
    SCOPED_TRACE(c.name);
    // A vault of its own, case1 to case3, keeps what one case spoiled out of the next.
    install(true, fmt::format("case{}.vault", ++round));
    // The sort order runs against the id: note 1 gets 79 and note 80 gets 0, so the list's order
    // is the reverse of the ids'.
    for (std::uint8_t n = 1; n <= 80; ++n) plant(id_of(n), 80 - n, "fine");
    c.spoil();
    auto records = get_all_notes(state_);
    ASSERT_FALSE(records);
    for (const auto& answer : {get_all_notes_text(state_), get_notes_for_ref_lookup_text(state_)}) {
      ASSERT_FALSE(answer);
      // A body error names its note, so with two broken bodies this equality also fixes which of
      // them is reported.
      EXPECT_EQ(answer.error(), records.error());
    }
  }
}

TEST_F(NoteReading, ABodyThatIsNotUtf8FailsBothListsButNotOtherNotes) {
  plant(id_of(1), 0, "fine");
  // The byte 0xff cannot occur in UTF-8 at all, while the lone 0xc3 used in other tests is the
  // start of a two-byte character with its second byte cut off.
  plant(id_of(2), 1, std::string_view("bad \xff", 5));
  const std::string expected = fmt::format("note {} body is not valid UTF-8", to_hex(id_of(2)));
  auto all = get_all_notes(state_);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), expected);
  auto refs = get_notes_for_ref_lookup(state_);
  ASSERT_FALSE(refs);
  EXPECT_EQ(refs.error(), expected);

  auto other = value_of(get_note(state_, to_hex(id_of(1))));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->content, "fine");
  auto bad = get_note(state_, to_hex(id_of(2)));
  ASSERT_FALSE(bad);
  // Read singly, the note is reported without its id, unlike in the two list errors above.
  EXPECT_EQ(bad.error(), "note body is not valid UTF-8");
}

// Rows of notes that do not exist are never read, and failures come as a note-by-note read meets them: bodies
// before view states.
TEST_F(NoteReading, ListsReadOnlyTheNotesViewStatesAndFailInReadingOrder) {
  plant(id_of(1), 0, "fine");
  plant(id_of(2), 1, "fine too");
  // There is no note 9, so its broken text must not fail the list; nor must the row for another
  // absent note, put in by plain SQL below.
  plant_view_state(id_of(9), std::string_view("\xc3", 1));
  testkit::exec_sql(path_, "INSERT INTO note_view_state (note, enc, nonce, payload) "
                           "VALUES (x'08080808080808080808080808080808', 'odd', NULL, x'00')");
  plant_view_state(id_of(1), R"({"folds":{}})");
  auto all = value_of(get_all_notes(state_));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].view_state, R"({"folds":{}})");
  EXPECT_EQ(all[1].view_state, "{}");

  // This time the note exists, so the same broken bytes do fail the list.
  plant_view_state(id_of(2), std::string_view("\xc3", 1));
  auto broken_view = get_all_notes(state_);
  ASSERT_FALSE(broken_view);
  EXPECT_EQ(broken_view.error(), "fold state is not valid UTF-8");
  // Note 2's view state is still broken, yet the error now names the body of note 1, since bodies
  // are read first.
  plant(id_of(1), 0, std::string_view("bad \xff", 5));
  auto broken_body = get_all_notes(state_);
  ASSERT_FALSE(broken_body);
  EXPECT_EQ(broken_body.error(), fmt::format("note {} body is not valid UTF-8", to_hex(id_of(1))));
}

TEST_F(NoteReading, ViewStateIsTheStoredTextOrAnEmptyObject) {
  plant(id_of(1), 0, "a");
  plant(id_of(2), 1, "b");
  plant(id_of(3), 2, "c");
  plant_view_state(id_of(2), R"({"folds":{"x":true}})");
  plant_view_state(id_of(3), std::string_view("\xc3", 1));
  on_vault([&](vault::Vault& v) {
    // Note 1 has no stored row and gets the default, whereas the broken row of note 3 is an error
    // and does not fall back to it.
    EXPECT_EQ(value_of(read_view_state(v, id_of(1))), "{}");
    EXPECT_EQ(value_of(read_view_state(v, id_of(2))), R"({"folds":{"x":true}})");
    auto broken = read_view_state(v, id_of(3));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "fold state is not valid UTF-8");
  });
  auto second = value_of(get_note(state_, to_hex(id_of(2))));
  EXPECT_EQ(second->view_state, R"({"folds":{"x":true}})");
}

TEST_F(NoteReading, RefLookupKeepsOnlyTextsWithAnEntryReference) {
  plant(id_of(1), 0, "x #ref[a]");
  plant(id_of(2), 1, "x #ref\\[a]");
  plant(id_of(3), 2, "x #REF[a]");
  plant(id_of(4), 3, "x #ref a");
  plant_view_state(id_of(4), R"({"folds":{}})");
  auto notes = value_of(get_notes_for_ref_lookup(state_));
  // Notes without a reference are not dropped. All four stay in the list with title and view
  // state, and only the content of the last two is emptied. "#REF" does not count because the
  // match is case-sensitive.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0].content, "x #ref[a]");
  EXPECT_EQ(notes[1].content, "x #ref\\[a]");
  EXPECT_EQ(notes[2].content, "");
  EXPECT_EQ(notes[3].content, "");
  EXPECT_EQ(notes[3].view_state, R"({"folds":{}})");
  EXPECT_EQ(notes[3].title, "t");
}

TEST_F(NoteReading, AbsentNotesAndEmptyVaults) {
  EXPECT_TRUE(value_of(get_all_notes(state_)).empty());
  EXPECT_TRUE(value_of(get_notes_for_ref_lookup(state_)).empty());
  // An unknown id is no error: the read succeeds and the optional inside it is empty.
  EXPECT_FALSE(value_of(get_note(state_, to_hex(id_of(9)))));
}

TEST_F(NoteReading, AnItemOfAnotherKindIsNotAMissingNote) {
  // The kind is not compared: a tag's id reaches the note decoding and fails there rather than reading as null.
  on_vault([&](vault::Vault& v) {
    value_of(v.put(id_of(7), Kind::Tag, vault::model::TagMeta{1, "work", "#fff", "2024-01-01T00:00:00Z", 1}));
  });
  auto read = get_note(state_, to_hex(id_of(7)));
  ASSERT_FALSE(read);
  // Only the start of the message is fixed; what follows is shown if the check fails.
  EXPECT_TRUE(read.error().starts_with("failed to decode item payload: ")) << read.error();
}

TEST(NoteCommands, ParseTheIdBeforeLookingForAVault) {
  testkit::TempDir dir;
  // This state has no vault installed. The 31-character id is still reported as malformed, so the
  // id is parsed first, and only the well-formed one gets as far as the missing vault.
  AppState state(dir.path());
  auto short_id = get_note(state, std::string(31, 'a'));
  ASSERT_FALSE(short_id);
  EXPECT_EQ(short_id.error(), "item id must be 32 hex characters, got 31");
  auto no_vault = get_note(state, std::string(32, 'a'));
  ASSERT_FALSE(no_vault);
  EXPECT_EQ(no_vault.error(), db::kNoVaultMessage);
  EXPECT_EQ(get_all_notes(state).error(), db::kNoVaultMessage);
}

}  // namespace
}  // namespace korvalune::notes
