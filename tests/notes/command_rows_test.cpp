// The note, snapshot and image commands as the page calls them: argument keys, and results as JSON.
#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"
#include "notes/notes_fixture.hpp"
#include "support/command_calls.hpp"

namespace korvalune {
namespace {

using testkit::value_of;

class NoteCommandRows : public testkit::NotesTest {
 protected:
  NoteCommandRows() : dispatcher_(runtime_, shell_, &state_) { add_command_rows(dispatcher_); }
  void SetUp() override { install(); }

  // The JSON answer, or "ERR:" and the error text.
  std::string answer(std::string name, std::string body) {
    return testkit::answer_text(dispatcher_, std::move(name), std::move(body));
  }

  // The dispatcher is constructed from the shell and the runtime, so both are declared before it:
  // members are built in this order and destroyed in reverse.
  testkit::NullShell shell_;
  Runtime runtime_{Runtime::Threads{.tasks = 1, .blocking = 1}};
  Dispatcher dispatcher_;
};

TEST_F(NoteCommandRows, AnswerAsThePageExpects) {
  std::string created = answer("create_note", R"({"title":"First","parentId":null,"autoCheckpointEnabled":null})");
  ASSERT_EQ(created.size(), 34u) << created;  // a JSON string of 32 hex digits
  // Cuts off the quotes: one quote, 32 digits and one quote make the 34 characters checked above.
  const std::string id = created.substr(1, 32);

  EXPECT_EQ(answer("update_note", R"({"id":")" + id + R"(","title":"First","content":"hello"})"), "true");
  // The same title and text again change nothing, so the answer is false, and no further snapshot
  // may appear below.
  EXPECT_EQ(answer("update_note", R"({"id":")" + id + R"(","title":"First","content":"hello"})"), "false");
  auto note = nlohmann::ordered_json::parse(answer("get_note", R"({"id":")" + id + R"("})"));
  EXPECT_EQ(note["content"], "hello");
  // ordered_json keeps the keys in the order of the answer, so this can check which key comes
  // first.
  EXPECT_EQ(note.begin().key(), "id");
  EXPECT_EQ(answer("get_note", R"({"id":")" + std::string(32, '0') + R"("})"), "null");
  EXPECT_EQ(nlohmann::ordered_json::parse(answer("get_all_notes", "{}")).size(), 1u);
  // The lookup list leaves the text out: content is empty although the note holds "hello".
  EXPECT_EQ(nlohmann::ordered_json::parse(answer("get_notes_for_ref_lookup", "{}"))[0]["content"], "");

  EXPECT_EQ(answer("get_latest_snapshot_created_at", R"({"historyId":")" + id + R"("})").front(), '"');
  auto snaps = nlohmann::ordered_json::parse(answer("get_note_snapshots", R"({"historyId":")" + id + R"("})"));
  // The one snapshot comes from the first update, which replaced the empty text.
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0]["kind"], "automatic");
  const std::string snap = snaps[0]["id"];
  EXPECT_EQ(answer("set_note_snapshot_label", R"({"snapshotId":")" + snap + R"(","label":" x "})"), "null");
  EXPECT_EQ(answer("create_note_snapshot", R"({"noteId":")" + id + R"("})").size(), 34u);

  std::string blob = answer("save_image_blob", R"({"noteId":")" + id + R"(","bytesBase64":"QUJD","mime":"image/png"})");
  ASSERT_EQ(blob.size(), 34u) << blob;
  // The blob answer still has its JSON quotes, so it is inserted without adding any.
  EXPECT_EQ(answer("get_image_blob", R"({"id":)" + blob + "}"), R"({"bytesBase64":"QUJD","mime":"image/png"})");
  EXPECT_EQ(answer("gc_note_blobs", R"({"historyId":"x"})"), "0");
  // Three base64 digits need one "=" to fill the group of four, so "QUJ" is refused and not
  // decoded to two bytes.
  EXPECT_EQ(answer("save_image_blob", R"({"noteId":")" + id + R"(","bytesBase64":"QUJ","mime":"image/png"})"),
            "ERR:Invalid padding");
}

}  // namespace
}  // namespace korvalune
