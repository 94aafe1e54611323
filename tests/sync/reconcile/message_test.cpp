/*
 * Pins the JSON form of the sync messages: `write_message` must give exact texts, and
 * `read_message` must turn them back into equal messages. The key "t" picks the variant and "v"
 * holds the version, which is read but not judged here. A large table fixes which departures are
 * accepted and the full error text for the others. The last test puts a secret into notes and
 * broken messages and checks that neither `debug_text` nor an error repeats it.
 */
#include "sync/reconcile/message.hpp"

#include <gtest/gtest.h>

namespace korvalune::sync::reconcile {
namespace {

const std::string kId(32, 'a');

// Filled with values that are easy to get wrong: quotes and a line feed, a two-byte character, a
// control byte, a negative sort order, and tags that are present but empty. The other optional
// fields stay absent.
NoteBody sample_note() {
  NoteBody n;
  n.id = kId;
  n.title = "Plan \"B\"\n";
  n.content = "caf\xc3\xa9 \x01";
  n.sort = -3;
  n.created = "2024-03-05T14:07:09Z";
  n.updated = "2024-03-06T14:07:09Z";
  n.note_color = "red";
  n.tags = std::vector<std::string>{};
  return n;
}

TEST(WriteMessage, ExactTexts) {
  struct Case {
    Message message;
    std::string json;
  };
  Offer listening;
  listening.sync_port = 51413;
  listening.notes = {{kId, std::string(64, 'f')}};
  Offer first;
  first.first_sync = true;
  // Key order and the lack of blanks are part of the expected text. An absent port is written as
  // null, while `first_sync` appears only when it is true.
  const std::vector<Case> cases = {
      {Begin{}, R"({"t":"Begin","v":1})"},
      {Ready{}, R"({"t":"Ready","v":1})"},
      {Ack{1, 12, 3}, R"({"t":"Ack","v":1,"applied_watermark":12,"applied_snapshot_seq":3})"},
      {Offer{}, R"({"t":"Offer","v":1,"notes":[],"applied_watermark":0,"applied_snapshot_seq":0,"sync_port":null})"},
      {listening, R"({"t":"Offer","v":1,"notes":[[")" + kId + R"(",")" + std::string(64, 'f') +
                      R"("]],"applied_watermark":0,"applied_snapshot_seq":0,"sync_port":51413})"},
      {first,
       R"({"t":"Offer","v":1,"notes":[],"applied_watermark":0,"applied_snapshot_seq":0,"sync_port":null,"first_sync":true})"},
      {Send{}, R"({"t":"Send","v":1,"notes":[],"deletions":[],"snapshots":[],"catalogue":[],"more":false})"},
      {Want{1, {kId}}, R"({"t":"Want","v":1,"ids":[")" + kId + R"("]})"},
      {Fetch{}, R"({"t":"Fetch","v":1,"blobs":[]})"},
      {Blobs{1, {}, true}, R"({"t":"Blobs","v":1,"blobs":[],"more":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(write_message(c.message), c.json);
    // The text must also read back to the message it came from.
    EXPECT_EQ(read_message(c.json).value(), c.message);
  }
  // {"t":"Begin","v":1} is 19 bytes, which is why the reading table reports an extra character
  // behind it at column 20.
  EXPECT_EQ(write_message(Begin{}).size(), 19u);
}

TEST(WriteMessage, RecordsKeepEveryKeyAndRoundTrip) {
  Send send;
  send.notes = {sample_note()};
  // The largest 64-bit number has to survive the round trip exactly; a detour through floating
  // point would round it.
  send.deletions = {{kId, 18446744073709551615ull, 2}};
  send.catalogue = {{kId, 4, vault::model::JsonValue::parse(R"({"name":"x","n":[1,2]})")},
                    {kId, 5, vault::model::JsonValue()}};
  SnapshotPayload snap;
  snap.id = kId;
  snap.meta.note = kId;
  snap.meta.seq = 7;
  snap.content = "old";
  send.snapshots = {snap};
  send.more = true;
  const std::string json = write_message(send);
  EXPECT_NE(json.find(R"({"id":")" + kId +
                      R"(","title":"Plan \"B\"\n","content":"café \u0001","parent":null,"sort":-3,)"
                      R"("created":"2024-03-05T14:07:09Z","updated":"2024-03-06T14:07:09Z","leaf_color":null,)"
                      R"("note_color":"red","note_color_treatment":null,"tags":[]})"),
            std::string::npos)
      << json;
  // The second catalogue entry holds an empty JsonValue, which must be written as null.
  EXPECT_NE(json.find(R"("meta":null)"), std::string::npos);
  EXPECT_EQ(read_message(json).value(), Message(send));

  Blobs blobs;
  BlobPayload blob;
  blob.id = kId;
  blob.meta.mime = "image/png";
  blob.meta.bytes = 3;
  blob.bytes_base64 = "AAEC";
  blobs.blobs = {blob};
  EXPECT_EQ(read_message(write_message(blobs)).value(), Message(blobs));
}

struct ReadCase {
  const char* name;
  std::string json;
  // When this is set the text must be read and equal it; otherwise `error` must match in full.
  std::optional<Message> message;  // or the error
  std::string error;
};

TEST(ReadMessage, AcceptsAndRefuses) {
  // Missing optional keys leave the defaults, so a default Offer or Send is the expected result
  // for a text without a port or a catalogue.
  Offer no_port;
  Offer first;
  first.first_sync = true;
  Send empty_send;
  // The remaining required keys are there, so the error can come only from the missing "sort".
  const std::string note_missing_sort =
      R"({"t":"Send","v":1,"notes":[{"id":"a","title":"","content":"","created":"","updated":""}],"deletions":[],"snapshots":[],"more":false})";
  // Faults in the syntax or the tag carry a line and column; faults in a field don't. In
  // {"t":"begin" the column is 12, where the tag's closing quote stands. Order matters too: a bad
  // tag is reported before a later syntax fault, and a bad field before trailing bytes. Unknown
  // keys, and keys of other variants, may even be repeated, but a repeated key of the message's
  // own variant is refused.
  const std::vector<ReadCase> cases = {
      {"free key order, unknown keys dropped",
       R"({"v":1,"t":"Ack","applied_snapshot_seq":3,"x":[1,{"y":null}],"applied_watermark":12})", Ack{1, 12, 3}, {}},
      {"white space around", " \t\r\n{\"t\":\"Ready\",\"v\":1}\n", Ready{}, {}},
      {"missing sync_port", R"({"t":"Offer","v":1,"notes":[],"applied_watermark":0,"applied_snapshot_seq":0})",
       no_port, {}},
      {"first_sync", R"({"t":"Offer","v":1,"notes":[],"applied_watermark":0,"applied_snapshot_seq":0,"first_sync":true})",
       first, {}},
      {"missing catalogue", R"({"t":"Send","v":1,"notes":[],"deletions":[],"snapshots":[],"more":false})",
       empty_send, {}},
      {"another version is read", R"({"t":"Ready","v":2})", Ready{2}, {}},
      {"keys of other variants, repeated", R"({"t":"Begin","v":1,"more":true,"more":1})", Begin{}, {}},
      {"largest u64", R"({"t":"Ack","v":1,"applied_watermark":18446744073709551615,"applied_snapshot_seq":0})",
       Ack{1, 18446744073709551615ull, 0}, {}},
      {"null catalogue", R"({"t":"Send","v":1,"notes":[],"deletions":[],"snapshots":[],"catalogue":null,"more":false})",
       std::nullopt, "invalid type: null, expected a sequence"},
      {"missing v", R"({"t":"Begin"})", std::nullopt, "missing field `v`"},
      {"tag names no variant", R"({"t":"begin","v":1})", std::nullopt,
       "unknown variant `begin`, expected one of `Begin`, `Ready`, `Offer`, `Want`, `Send`, `Fetch`, `Blobs`, `Ack` "
       "at line 1 column 12"},
      {"negative watermark", R"({"t":"Ack","v":1,"applied_watermark":-1,"applied_snapshot_seq":0})", std::nullopt,
       "invalid value: integer `-1`, expected u64"},
      {"v with a fraction", R"({"t":"Ack","v":1.0,"applied_watermark":1,"applied_snapshot_seq":0})", std::nullopt,
       "invalid type: floating point, expected u32"},
      {"integer past u64",
       R"({"t":"Ack","v":1,"applied_watermark":18446744073709551616,"applied_snapshot_seq":0})", std::nullopt,
       "invalid type: floating point, expected u64"},
      {"v past u32", R"({"t":"Begin","v":4294967296})", std::nullopt, "invalid value: integer `4294967296`, expected u32"},
      {"port past u16", R"({"t":"Offer","v":1,"notes":[],"applied_watermark":0,"applied_snapshot_seq":0,"sync_port":65536})",
       std::nullopt, "invalid value: integer `65536`, expected u16"},
      {"trailing bytes", R"({"t":"Begin","v":1}x)", std::nullopt, "trailing characters at line 1 column 20"},
      {"field error before trailing bytes", R"({"t":"Begin"}x)", std::nullopt, "missing field `v`"},
      {"duplicate field", R"({"t":"Send","v":1,"notes":[],"deletions":[],"snapshots":[],"more":false,"more":false})",
       std::nullopt, "duplicate field `more`"},
      {"no tag", R"({"v":1})", std::nullopt, "missing field `t` at line 1 column 7"},
      {"second tag", R"({"t":"Begin","t":"Begin","v":1})", std::nullopt, "duplicate field `t` at line 1 column 17"},
      {"tag not a string", R"({"t":7,"v":1})", std::nullopt,
       "invalid type: integer, expected variant identifier at line 1 column 6"},
      {"not an object", "[1,2]", std::nullopt,
       "invalid type: sequence, expected internally tagged enum Message at line 1 column 5"},
      {"syntax fault", R"({"t":"Begin","v":1,)", std::nullopt, "EOF while parsing an object at line 1 column 19"},
      {"tag fault before a later syntax fault", R"({"t":"Nope","v":})", std::nullopt,
       "unknown variant `Nope`, expected one of `Begin`, `Ready`, `Offer`, `Want`, `Send`, `Fetch`, `Blobs`, `Ack` at "
       "line 1 column 11"},
      {"offer pair of three", R"({"t":"Offer","v":1,"notes":[["a","b","c"]],"applied_watermark":0,"applied_snapshot_seq":0})",
       std::nullopt, "invalid length 3, expected a tuple of size 2"},
      {"note without sort", note_missing_sort, std::nullopt, "missing field `sort`"},
      {"tags as a text",
       R"({"t":"Send","v":1,"notes":[{"id":"a","title":"","content":"","sort":0,"created":"","updated":"","tags":"x"}],"deletions":[],"snapshots":[],"more":false})",
       std::nullopt, "invalid type: string, expected a sequence"},
      {"negative deletion seq",
       R"({"t":"Send","v":1,"notes":[],"deletions":[{"id":"a","seq":-5,"kind":1}],"snapshots":[],"more":false})",
       std::nullopt, "invalid value: integer `-5`, expected u64"},
      {"deletion kind as a text",
       R"({"t":"Send","v":1,"notes":[],"deletions":[{"id":"a","seq":5,"kind":"1"}],"snapshots":[],"more":false})",
       std::nullopt, "invalid type: string, expected i64"},
      {"null title", R"({"t":"Send","v":1,"notes":[{"id":"a","title":null,"content":"","sort":0,"created":"","updated":""}],"deletions":[],"snapshots":[],"more":false})",
       std::nullopt, "invalid type: null, expected a string"},
      {"nesting too deep", R"({"t":"Begin","v":1,"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       std::nullopt, "recursion limit exceeded at line 1 column 151"},
  };
  // The numbers in the table go just past each limit. 4294967296 and 65536 are still read as
  // integers and refused by range, as -1 is; 18446744073709551616 is 2^64, fits no integer and is
  // therefore reported as floating point. In the nesting case the 200 opening brackets reach to
  // column 223, so an error at column 151 shows that reading stops on the way down.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_message(c.json);
    if (c.message) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.message);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(ReadPayload, OptionalAndUnknownKeys) {
  // The unknown keys "new" and "later" hold nested values, which must be skipped whole, and the
  // deletion's keys come in another order than they are written.
  auto got = read_message(
      R"({"t":"Send","v":1,"more":false,"snapshots":[],"deletions":[{"kind":9,"seq":1,"id":"b","new":{}}],)"
      R"("notes":[{"id":"a","title":"t","content":"c","sort":1,"created":"x","updated":"y","parent":null,"later":[1]}],)"
      R"("catalogue":[{"id":"c","kind":4,"meta":null}]})");
  ASSERT_TRUE(got) << got.error();
  const auto& send = std::get<Send>(*got);
  ASSERT_EQ(send.notes.size(), 1u);
  // `parent` is null in the text while `tags` and `leaf_color` are missing; both ways give an
  // absent value.
  EXPECT_EQ(send.notes[0].parent, std::nullopt);
  EXPECT_EQ(send.notes[0].tags, std::nullopt);
  EXPECT_EQ(send.notes[0].leaf_color, std::nullopt);
  EXPECT_EQ(send.deletions[0].kind, 9);  // left to the applying side
  // A null `meta` is kept as a JSON null and isn't refused.
  EXPECT_TRUE(send.catalogue[0].meta.is_null());
}

TEST(ReadMessage, ErrorsAndDebugTextsNeverQuoteNoteText) {
  const std::string secret = "my bank PIN is 4711";
  Send send;
  NoteBody n = sample_note();
  n.title = secret;
  n.content = secret;
  send.notes = {n};
  const std::string dbg = debug_text(send);
  EXPECT_EQ(dbg.find("4711"), std::string::npos) << dbg;
  // A text field is shown by its length alone; the secret has 19 bytes.
  EXPECT_NE(dbg.find("title: 19 bytes"), std::string::npos) << dbg;
  // Lists are shown by their count, and a `first_sync` that is false isn't mentioned.
  EXPECT_EQ(debug_text(Offer{}), "Offer { v: 1, notes: 0 items, applied_watermark: 0, applied_snapshot_seq: 0, "
                                 "sync_port: absent }");

  // The secret takes the place of the tag, of a note's id, of a key before the text breaks off,
  // and of the whole message. The first matters most: a tag like `Nope` is repeated in the error,
  // but this one must not be.
  for (const std::string& bad : {R"({"t":")" + secret + R"(","v":1})",
                                 R"({"t":"Send","v":1,"notes":[{"id":")" + secret + R"(","title":1}]})",
                                 R"({"t":"Send",")" + secret + R"(":)", R"(")" + secret + R"(")"}) {
    auto got = read_message(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().find("4711"), std::string::npos) << got.error();
  }
}

}  // namespace
}  // namespace korvalune::sync::reconcile
