/*
 * Pins down the exact text the vault model reads and writes: hex ids, UTC timestamps, JSON records
 * and their error messages. Most tests walk a table of inputs and expected results, with a trace
 * that names the failing row. Record tests build a struct, serialise it, and compare with literal
 * JSON or read it back for equality. Reader tests go the other way and compare whole error
 * strings, position included, so rewording a message or reordering fields breaks them.
 */
#include "vault/model.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace korvalune::vault::model {
namespace {

// Compact form of a note that has only a title and dates set. Several tests edit this text by
// position or by searching for `"v":1`, so it must stay one object with no outer whitespace and
// keep that spelling.
constexpr std::string_view kNoteJson =
    R"({"v":1,"title":"Inbox","parent":null,"sort":0,"created":"2024-03-05T14:07:09Z","updated":"2024-03-05T14:07:09Z","auto_checkpoint":true,"blobs":[],"leaf_color":null,"note_color":null,"note_color_treatment":null,"tags":null})";

// ----- ids -----

TEST(ItemIdHex, WritesLowerCaseDigitsByteByByte) {
  // Bytes 0 to 15 catch a missing leading zero: 1 must come out as "01", or the text would be
  // shorter than 32 characters.
  ItemId counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) {
    counting[i] = static_cast<std::uint8_t>(i);
  }
  ItemId ones;
  ones.fill(0xff);
  EXPECT_EQ(to_hex(ItemId{}), std::string(32, '0'));
  EXPECT_EQ(to_hex(ones), std::string(32, 'f'));
  EXPECT_EQ(to_hex(counting), "000102030405060708090a0b0c0d0e0f");
  EXPECT_EQ(from_hex("000102030405060708090a0b0c0d0e0f").value(), counting);
  // Upper-case input is accepted and gives the same id, although writing produces only lower case.
  EXPECT_EQ(from_hex("A0B1C2D3E4F5A6B7C8D9EAFBACBDCEDF").value(), from_hex("a0b1c2d3e4f5a6b7c8d9eafbacbdcedf").value());
}

TEST(ItemIdHex, RefusesWrongLengthsAndNonHexCharacters) {
  const std::string with_g = "g00102030405060708090a0b0c0d0e0f";
  // The literal is split because a hex escape takes in every hex digit that follows it; joined up,
  // \xa9 would swallow the digits after it.
  const std::string two_byte_char = "\xc3\xa9" "0102030405060708090a0b0c0d0e0f";  // 32 bytes, 31 characters
  // Length is checked before content and counted in bytes: the two-byte é plus 31 zeros reports
  // 33. The "-1" row has the right length, so it shows that a sign is refused even where a number
  // parser would take it.
  for (auto [input, error] : std::initializer_list<std::pair<std::string, std::string>>{
           {"", "item id must be 32 hex characters, got 0"},
           {std::string(33, 'a'), "item id must be 32 hex characters, got 33"},
           {"\xc3\xa9" + std::string(31, '0'), "item id must be 32 hex characters, got 33"},
           {with_g, "item id is not valid hex: " + with_g},
           {two_byte_char, "item id is not valid hex: " + two_byte_char},
           {std::string(30, '0') + "-1", "item id is not valid hex: " + std::string(30, '0') + "-1"},
       }) {
    SCOPED_TRACE(input);
    auto id = from_hex(input);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), error);
  }
}

TEST(ItemIdGeneration, DrawsDistinctIdsThatRoundTripThroughHex) {
  auto a = generate_id();
  auto b = generate_id();
  // A failed draw ends the test here, before the results are dereferenced below.
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(*a, *b);
  EXPECT_EQ(from_hex(to_hex(*a)).value(), *a);
}

// ----- timestamps -----

TEST(Timestamps, FormatsUnixSecondsAsUtcText) {
  // Negative seconds must round down to the earlier day: -1 is day -1 at second 86399, giving
  // 23:59:59. For 1709647629, 19787 whole days leave 50829 seconds, which is 14:07:09. Years are
  // padded to four characters with the sign counted, hence "-001", and grow to five digits from
  // 10000.
  for (auto [seconds, text] : std::initializer_list<std::pair<std::int64_t, std::string_view>>{
           {0, "1970-01-01T00:00:00Z"},
           {951782400, "2000-02-29T00:00:00Z"},
           {4102444800, "2100-01-01T00:00:00Z"},
           {-1, "1969-12-31T23:59:59Z"},
           {-86400, "1969-12-31T00:00:00Z"},
           {1709647629, "2024-03-05T14:07:09Z"},
           {253402300799, "9999-12-31T23:59:59Z"},
           {253402300800, "10000-01-01T00:00:00Z"},
           {-62167219200, "0000-01-01T00:00:00Z"},
           {-62198755200, "-001-01-01T00:00:00Z"},
       }) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(format_iso8601(seconds), text);
  }
}

// These limits lie about 292 billion years from 1970, beyond a 32-bit year. Only the shape of the
// text is checked, not the year.
TEST(Timestamps, ExtremeSecondsStillFormat) {
  for (auto seconds : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    SCOPED_TRACE(seconds);
    auto text = format_iso8601(seconds);
    EXPECT_EQ(text.back(), 'Z');
    EXPECT_NE(text.find('T'), std::string::npos);
  }
}

// The key is a textual cut, not a parse: month 13 passes, and "+02:00" is dropped without shifting
// the hour. A space separator becomes T, but a lower-case t is refused. "2024-3-05T14:07:09Z" is
// 19 bytes long and still fails, because its digits and dashes sit in the wrong places.
TEST(Timestamps, KeyTakesTheFirstNineteenBytesWithASeparatorT) {
  for (auto [text, key] : std::initializer_list<std::pair<std::string_view, std::optional<std::string>>>{
           {"2024-03-05T14:07:09Z", "2024-03-05T14:07:09"},
           {"2024-03-05 14:07:09.5", "2024-03-05T14:07:09"},
           {"2024-03-05T14:07:09+02:00", "2024-03-05T14:07:09"},
           {"2024-03-05 14:07:09", "2024-03-05T14:07:09"},
           {"2024-13-45T99:99:99", "2024-13-45T99:99:99"},
           {"2024-03-05", std::nullopt},
           {"2024-3-05T14:07:09Z", std::nullopt},
           {"2024-03-05t14:07:09", std::nullopt},
           {"2024-03-05T14:07:0", std::nullopt},
           {"", std::nullopt},
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(timestamp_key(text), key);
  }
}

TEST(Timestamps, ClockReadingsAgree) {
  auto now = unix_now();
  EXPECT_GT(now.seconds, 1'700'000'000u);
  // Both fields must describe the same instant; two separate clock reads could straddle a second
  // boundary and disagree.
  EXPECT_EQ(now.nanos / 1'000'000'000u, now.seconds);
  EXPECT_EQ(format_iso8601(static_cast<std::int64_t>(now.nanos / 1'000'000'000u)),
            format_iso8601(static_cast<std::int64_t>(now.seconds)));
  // Holds as long as the system clock is not set back between the two reads.
  EXPECT_GE(now_nanos(), now.nanos);
  auto text = now_iso8601();
  EXPECT_EQ(text.size(), 20u);
  // Comparing as text matches time order because the fields have fixed width and run from year
  // down to second.
  EXPECT_GE(text, format_iso8601(static_cast<std::int64_t>(now.seconds)));
}

// ----- records: writing -----

TEST(RecordJson, WritesEveryFieldInOrder) {
  // Version 1, sort 0 and auto_checkpoint true come from the struct's own defaults. Unset
  // optionals are written as null, not left out.
  NoteMeta note;
  note.title = "Inbox";
  note.created = note.updated = "2024-03-05T14:07:09Z";
  EXPECT_EQ(to_json(note).value(), kNoteJson);

  NoteMeta full = note;
  full.title = "a\tb\"c";
  full.parent = "000102030405060708090a0b0c0d0e0f";
  full.sort = -5;
  full.auto_checkpoint = false;
  full.blobs = {"aa", "bb"};
  full.leaf_color = "red";
  full.note_color = "#fff";
  full.note_color_treatment = "tint";
  // An empty list that is present is written as [], whereas absent tags are written as null; the
  // two must not be merged.
  full.tags = std::vector<std::string>{};
  EXPECT_EQ(to_json(full).value(),
            R"({"v":1,"title":"a\tb\"c","parent":"000102030405060708090a0b0c0d0e0f","sort":-5,"created":"2024-03-05T14:07:09Z","updated":"2024-03-05T14:07:09Z","auto_checkpoint":false,"blobs":["aa","bb"],"leaf_color":"red","note_color":"#fff","note_color_treatment":"tint","tags":[]})");

  // Values are given by position, so reordering the struct's members changes what this builds. The
  // seq value is above 2^53 and would lose digits if it passed through a double.
  SnapshotMeta snap{1, "000102030405060708090a0b0c0d0e0f", "2024-03-05T14:07:09Z", 1709647629123456789ULL,
                    std::nullopt, SnapshotKind::Automatic, "Inbox", std::nullopt, "Root › Sub", 12, {"cc"}};
  EXPECT_EQ(to_json(snap).value(),
            R"({"v":1,"note":"000102030405060708090a0b0c0d0e0f","created":"2024-03-05T14:07:09Z","seq":1709647629123456789,"label":null,"kind":"automatic","note_title":"Inbox","parent":null,"parent_breadcrumb":"Root › Sub","bytes":12,"blobs":["cc"]})");

  EXPECT_EQ(to_json(BlobMeta{1, "image/png", 9223372036854775807, "2024-03-05T14:07:09Z"}).value(),
            R"({"v":1,"mime":"image/png","bytes":9223372036854775807,"created":"2024-03-05T14:07:09Z"})");
  EXPECT_EQ(to_json(TagMeta{1, "日本語", "#abc", "2024-03-05T14:07:09Z", 18446744073709551615ULL}).value(),
            R"({"v":1,"name":"日本語","color":"#abc","created":"2024-03-05T14:07:09Z","updated":18446744073709551615})");
  EXPECT_EQ(to_json(TemplateMeta{4294967295u, "Login", {"user", "pass"}, "2024-03-05T14:07:09Z", 0}).value(),
            R"({"v":4294967295,"name":"Login","fields":["user","pass"],"created":"2024-03-05T14:07:09Z","updated":0})");
}

// Compares the struct and then the text written from it again, so a difference that equality
// overlooks still shows. A failed ASSERT leaves only this helper, and the calling test goes on to
// its next record.
template <class T>
void expect_round_trip(const T& record) {
  auto json = to_json(record);
  ASSERT_TRUE(json) << json.error();
  auto back = from_json<T>(*json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, record);
  EXPECT_EQ(to_json(*back).value(), *json);
}

TEST(RecordJson, EveryRecordReadsBackAsWritten) {
  // The control character \x01 has to be escaped to be valid JSON, and INT64_MIN has a magnitude
  // one above INT64_MAX. Placeholder dates such as "c" pass because the reader does not check what
  // the strings contain.
  NoteMeta note{1, "Ünïcode \x01", "p", INT64_MIN, "c", "u", false, {"b"}, "l", "n", "t", std::vector<std::string>{"x"}};
  expect_round_trip(note);
  // Absent and empty tags are tried separately, since each must come back as itself.
  note.tags = std::nullopt;
  expect_round_trip(note);
  note.tags = std::vector<std::string>{};
  expect_round_trip(note);
  for (auto kind : {SnapshotKind::Manual, SnapshotKind::Automatic, SnapshotKind::Deletion, SnapshotKind::Conflict}) {
    expect_round_trip(SnapshotMeta{7, "n", "c", UINT64_MAX, "label", kind, "t", "p", "a › b", INT64_MAX, {"x", "y"}});
  }
  expect_round_trip(BlobMeta{1, "image/jpeg", 0, "c"});
  expect_round_trip(TagMeta{1, "tag", "blue", "c", 5});
  expect_round_trip(TemplateMeta{1, "tpl", {}, "c", 6});
}

// ----- records: reading -----

TEST(RecordJson, MissingKeysTakeTheirDefaults) {
  // Left-out optionals read as nullopt and a left-out blob list as empty.
  auto note = read_note_meta(R"({"v":1,"title":"T","sort":3,"created":"c","updated":"u","auto_checkpoint":true})");
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->parent, std::nullopt);
  EXPECT_TRUE(note->blobs.empty());
  EXPECT_EQ(note->leaf_color, std::nullopt);
  EXPECT_EQ(note->note_color, std::nullopt);
  EXPECT_EQ(note->note_color_treatment, std::nullopt);
  EXPECT_EQ(note->tags, std::nullopt);

  auto snap = read_snapshot_meta(R"({"v":1,"note":"n","created":"c","kind":"manual","note_title":"t"})");
  ASSERT_TRUE(snap) << snap.error();
  // The outer parentheses keep the macro from splitting the braced list at its commas. Missing
  // numbers become 0 and the missing breadcrumb an empty string.
  EXPECT_EQ(*snap, (SnapshotMeta{1, "n", "c", 0, std::nullopt, SnapshotKind::Manual, "t", std::nullopt, "", 0, {}}));

  auto tag = read_tag_meta(R"({"v":1,"name":"n","color":"c","created":"t"})");
  ASSERT_TRUE(tag) << tag.error();
  EXPECT_EQ(tag->updated, 0u);
  auto tpl = read_template_meta(R"({"v":1,"name":"n","fields":["a"],"created":"t"})");
  ASSERT_TRUE(tpl) << tpl.error();
  EXPECT_EQ(tpl->updated, 0u);
}

TEST(RecordJson, UnknownKeysAreSkippedAndDroppedOnRewrite) {
  std::string json(kNoteJson);
  // Goes in just before the closing brace, while the next insert lands just after the opening one.
  // The repeated "flag" is accepted because duplicates are refused only for fields the record
  // knows.
  json.insert(json.size() - 1, R"(,"extra":{"deep":[1,{"x":null}]},"flag":true,"flag":true)");
  json.insert(1, R"("zz":[],)");
  auto note = read_note_meta(json);
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(to_json(*note).value(), kNoteJson);
  EXPECT_TRUE(read_note_meta("\n\t " + std::string(kNoteJson) + " \r\n"));
}

struct ReadCase {
  std::string_view json;
  std::string_view error;
};

TEST(RecordJson, ReaderErrorsNameTheFieldAndPosition) {
  // Generic because each reader returns a different record type. A row that unexpectedly succeeds
  // ends its own list only; later check calls still run.
  auto check = [](auto reader, std::initializer_list<ReadCase> cases) {
    for (auto c : cases) {
      SCOPED_TRACE(c.json);
      auto got = reader(c.json);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  };
  // A missing field is reported at the closing brace and a duplicate at the end of the second key,
  // before its value is read: column 26 in the third row. A wrong number such as -1 in {"v":-1} is
  // placed at its last character, column 7. 1.0 is a type error though it is whole, while
  // 4294967296, one past the u32 limit, is a value error. In "{}{}" the trailing text is reported
  // ahead of the missing title.
  check(read_note_meta,
        {
            {R"({"v":1,"sort":0,"created":"c","updated":"u","auto_checkpoint":true})",
             "missing field `title` at line 1 column 67"},
            {R"({"v":1,"created":"c","updated":"u","auto_checkpoint":true})",
             "missing field `title` at line 1 column 58"},
            {R"({"v":1,"title":"a","title":"b"})", "duplicate field `title` at line 1 column 26"},
            {R"({"Title":"T","v":1})", "missing field `title` at line 1 column 19"},
            {R"({"v":1,"title":"T","blobs":null})", "invalid type: null, expected a sequence at line 1 column 31"},
            {R"({"v":1,"title":"T","tags":[1]})", "invalid type: integer, expected a string at line 1 column 29"},
            {R"({"v":1,"title":"T","sort":1.5})", "invalid type: floating point, expected i64 at line 1 column 29"},
            {R"({"v":1,"title":"T","sort":9223372036854775808})",
             "invalid value: integer, expected i64 at line 1 column 45"},
            {R"({"v":1,"title":"T","auto_checkpoint":"yes"})",
             "invalid type: string, expected a boolean at line 1 column 42"},
            {R"({"v":-1})", "invalid value: integer, expected u32 at line 1 column 7"},
            {R"({"v":4294967296})", "invalid value: integer, expected u32 at line 1 column 15"},
            {R"({"v":1.0})", "invalid type: floating point, expected u32 at line 1 column 8"},
            {R"({"v":1e0})", "invalid type: floating point, expected u32 at line 1 column 8"},
            {R"({"v":null})", "invalid type: null, expected u32 at line 1 column 9"},
            {R"("secret title")", "invalid type: string, expected struct NoteMeta at line 1 column 14"},
            {"42", "invalid type: integer, expected struct NoteMeta at line 1 column 2"},
            {"[]", "invalid type: sequence, expected struct NoteMeta at line 1 column 2"},
            {"", "EOF while parsing a value at line 1 column 0"},
            {"{}{}", "trailing characters at line 1 column 3"},
            {"{\n\"v\":1,\n\"v\":1\n}", "duplicate field `v` at line 3 column 3"},
        });
  // Null is not the same as absent: a snapshot without seq, bytes or parent_breadcrumb gets
  // defaults, but null for them is an error. Kind names are case-sensitive.
  check(read_snapshot_meta,
        {
            {R"({"v":1,"note":"n","created":"c","note_title":"t"})", "missing field `kind` at line 1 column 49"},
            {R"({"v":1,"kind":"Manual"})",
             "unknown variant `Manual`, expected one of `manual`, `automatic`, `deletion`, `conflict` at line 1 "
             "column 22"},
            {R"({"v":1,"kind":3})", "invalid type: integer, expected enum SnapshotKind at line 1 column 15"},
            {R"({"v":1,"seq":null})", "invalid type: null, expected u64 at line 1 column 17"},
            {R"({"v":1,"seq":-1})", "invalid value: integer, expected u64 at line 1 column 15"},
            {R"({"v":1,"parent_breadcrumb":null})", "invalid type: null, expected a string at line 1 column 31"},
            {R"({"v":1,"bytes":null})", "invalid type: null, expected i64 at line 1 column 19"},
        });
  // A blob must state its bytes, unlike a snapshot, where a missing count reads as 0.
  check(read_blob_meta, {{R"({"v":1,"mime":"image/png","created":"c"})", "missing field `bytes` at line 1 column 40"}});
  check(read_tag_meta, {{R"({"v":1,"name":"n","color":"c","created":"t","updated":null})",
                         "invalid type: null, expected u64 at line 1 column 58"}});
  check(read_template_meta, {{R"({"v":1,"name":"n","created":"t"})", "missing field `fields` at line 1 column 32"},
                             {R"({"v":1,"name":"n","fields":null,"created":"t"})",
                              "invalid type: null, expected a sequence at line 1 column 31"}});
}

TEST(RecordJson, AcceptsAnyVersionAndNullOnlyForOptionalFields) {
  std::string json(kNoteJson);
  // Swaps the five characters `"v":1` for version 2; the reader keeps the number and does not
  // reject it.
  json.replace(json.find("\"v\":1"), 5, "\"v\":2");
  auto note = read_note_meta(json);
  ASSERT_TRUE(note) << note.error();
  EXPECT_EQ(note->v, 2u);
  EXPECT_EQ(note->parent, std::nullopt);
  auto kind = read_snapshot_meta(R"({"v":1,"note":"n","created":"c","kind":"manual","note_title":"t","label":null})");
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(kind->kind, SnapshotKind::Manual);
  EXPECT_EQ(kind->label, std::nullopt);
}

TEST(SnapshotKindText, ConvertsBothWays) {
  for (auto [kind, text] : std::initializer_list<std::pair<SnapshotKind, std::string_view>>{
           {SnapshotKind::Manual, "manual"},
           {SnapshotKind::Automatic, "automatic"},
           {SnapshotKind::Deletion, "deletion"},
           {SnapshotKind::Conflict, "conflict"}}) {
    EXPECT_EQ(to_text(kind), text);
    EXPECT_EQ(snapshot_kind_from_text(text).value(), kind);
  }
  // Same wording as the reader's error but with no line and column, since a bare string has no
  // document position.
  EXPECT_EQ(snapshot_kind_from_text("").error(),
            "unknown variant ``, expected one of `manual`, `automatic`, `deletion`, `conflict`");
}

// With "z" ahead of "a", sorted storage would change the dumped text. Unlike records, which ignore
// repeated unknown keys, a generic value refuses any repeat and reports the end of the second key,
// column 10, without naming it.
TEST(GenericJsonValue, KeepsMemberOrderAndRefusesRepeatedKeys) {
  auto value = from_json<JsonValue>(std::string_view(R"({"z":1,"a":{"n":null}})"));
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->dump(), R"({"z":1,"a":{"n":null}})");
  auto repeated = read_json_value(R"({"a":1,"a":2})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "duplicate key in object at line 1 column 10");
}

}  // namespace
}  // namespace korvalune::vault::model
