// A whole notes session through kvl-host, the backend without a window: the tree, moves, colours and tags, subtree
// deletion and recovery, histories and their cleanup, and the tag and template catalogues, with every answer
// checked. kvl-host is found in the build folder that ctest names in KVL_BINARY_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e_host/host.hpp"
#include "support/temp_dir.hpp"

namespace korvalune {
namespace {

using testkit::Host;
using testkit::Json;

// One long session in one vault, where later steps check numbers that earlier ones built up: sort
// positions, deleted histories and snapshot counts. A note or snapshot added early on can change
// the expected values much further down, such as the 5 deleted notes or the 7 snapshots.
TEST(NotesSession, TreeTagsDeletionRecoveryHistoryAndCatalogues) {
  testkit::TempDir dir;
  Host host(dir.path());

  // A fresh data folder opens a new vault with its seeded note at the top.
  const Json seeded = host.ok("get_all_notes");
  ASSERT_EQ(seeded.size(), 1u);

  // Without a parent the key is left out altogether, which puts the note at the top level.
  auto create = [&](const std::string& title, std::optional<std::string> parent) {
    Json args = {{"title", title}};
    if (parent) args["parentId"] = *parent;
    return host.ok("create_note", args).get<std::string>();
  };
  // An id that is not there gives a successful null, not an error, so this also serves to check
  // that a note is gone.
  auto note = [&](const std::string& id) { return host.ok("get_note", {{"id", id}}); };

  // The order of these calls sets the sort positions: at the top level the seeded note has 0, Root
  // 1 and Leaf 2; under Root, A comes before B.
  const std::string root = create("Root", std::nullopt);
  const std::string a = create("A", root);
  const std::string b = create("B", root);
  const std::string a1 = create("A1", a);
  const std::string a2 = create("A2", a);
  const std::string leaf = create("Leaf", std::nullopt);
  // The first change of a note takes its automatic checkpoint.
  EXPECT_EQ(host.ok("update_note", {{"id", a1}, {"title", "A1"}, {"content", "first text"}}), true);

  // B above A: A moves down, B takes its place.
  EXPECT_TRUE(host.ok("move_note", {{"noteId", b}, {"newParentId", root}, {"newSortOrder", 0}}).is_null());
  EXPECT_EQ(note(b)["sort_order"], 0);
  EXPECT_EQ(note(a)["sort_order"], 1);
  // Into its own subtree: nothing happens.
  EXPECT_TRUE(host.ok("move_note", {{"noteId", root}, {"newParentId", a1}, {"newSortOrder", 0}}).is_null());
  // The answer is null just as for a move that worked, so only the unchanged parent shows that
  // nothing moved.
  EXPECT_TRUE(note(root)["parent_id"].is_null());
  // A alone into its former child A1: A1 and A2 take A's place under Root.
  EXPECT_TRUE(host.ok("move_note_as_leaf", {{"noteId", a}, {"newParentId", a1}, {"newSortOrder", 0}}).is_null());
  // The move turns the two around: A1 was A's child and is now its parent. A2 does not follow A,
  // because only the note itself moves as a leaf.
  EXPECT_EQ(note(a)["parent_id"], a1);
  EXPECT_EQ(note(a1)["parent_id"], root);
  EXPECT_EQ(note(a2)["parent_id"], root);
  // The id has a plausible form but belongs to no note. Unlike a move into the note's own subtree,
  // this is an error.
  EXPECT_EQ(host.err("move_note", {{"noteId", a}, {"newParentId", std::string(32, 'f')}, {"newSortOrder", 0}}),
            "Destination note not found");

  // Colours, tags and view state.
  EXPECT_TRUE(host.ok("update_note_color", {{"noteId", a}, {"color", "#f00"}, {"treatment", "wash"}}).is_null());
  EXPECT_TRUE(host.ok("update_note_leaf_color", {{"noteId", leaf}, {"color", "#0f0"}}).is_null());
  const std::string work = host.ok("create_tag", {{"name", "Work"}, {"color", "#111"}}).get<std::string>();
  // Tag names are compared with their case, so "work" can stand beside "Work"; only the exact name
  // clashes.
  const std::string work_lower = host.ok("create_tag", {{"name", "work"}, {"color", "#222"}}).get<std::string>();
  EXPECT_EQ(host.err("create_tag", {{"name", "Work"}, {"color", "#333"}}), "A tag named \"Work\" already exists");
  EXPECT_TRUE(host.ok("update_note_tags", {{"noteId", a}, {"tags", {work, work_lower}}}).is_null());
  EXPECT_TRUE(host.ok("update_note_fold_state", {{"noteId", a}, {"key", "h1"}, {"collapsed", true}}).is_null());
  const Json coloured = note(a);
  EXPECT_EQ(coloured["note_color"], "#f00");
  EXPECT_EQ(coloured["note_color_treatment"], "wash");
  // The tags come back in the order in which they were given.
  EXPECT_EQ(coloured["tags"], Json::array({work, work_lower}));
  // The view state is a string holding JSON, not a nested object, so it is compared as text.
  EXPECT_EQ(coloured["view_state"], R"({"folds":{"h1":true}})");
  EXPECT_EQ(note(leaf)["leaf_color"], "#0f0");

  // A manual snapshot, then the whole subtree goes: Root, B, A1, A2, A.
  const std::string manual = host.ok("create_note_snapshot", {{"noteId", a1}}).get<std::string>();
  // The count includes Root itself. A is among the five because it now hangs below A1, two levels
  // down.
  EXPECT_EQ(host.ok("delete_note_subtree", {{"id", root}}), 5);
  EXPECT_TRUE(note(a).is_null());
  Json deleted = host.ok("get_deleted_note_histories");
  ASSERT_EQ(deleted.size(), 5u);
  // Json is an ordered type that keeps the keys as they were sent, so the first key here is the
  // first one in the answer.
  for (const auto& history : deleted) EXPECT_EQ(history.begin().key(), "history_id");

  // A comes back at the top level after Leaf (sort 2), since its parent A1 is gone.
  EXPECT_EQ(host.ok("recover_deleted_note", {{"historyId", a}}), a);
  const Json back = note(a);
  EXPECT_TRUE(back["parent_id"].is_null());
  // Leaf kept position 2 when Root was deleted; the gap at 1 is not filled, and the recovered note
  // goes after the last one.
  EXPECT_EQ(back["sort_order"], 3);
  // A had a colour and two tags when it was deleted. Recovery does not bring them back.
  EXPECT_TRUE(back["note_color"].is_null());
  EXPECT_TRUE(back["tags"].is_null());
  EXPECT_EQ(host.err("recover_deleted_note", {{"historyId", a}}), "This deleted note has already been recovered");
  // A has left the list with its recovery; Root, B, A1 and A2 remain.
  EXPECT_EQ(host.ok("get_deleted_note_histories").size(), 4u);

  // Histories: A1 has its automatic, manual and deletion snapshots.
  bool seen_a1 = false;
  for (const auto& count : host.ok("history_snapshot_counts")) {
    if (count["history_id"] == a1) {
      seen_a1 = true;
      EXPECT_EQ(count["count"], 3);
    }
  }
  // Without this check the loop would pass even if A1 were missing from the counts.
  EXPECT_TRUE(seen_a1);
  EXPECT_EQ(host.ok("notes_with_conflicts"), Json::array());

  // Cleanup of deleted histories: the newest deletion snapshots stay protected, A1's checkpoint and manual snapshot
  // may go (oldest first).
  const Json preview = host.ok("preview_history_cleanup",
                               {{"cutoffBefore", nullptr}, {"historyIds", Json::array()}, {"includeDeleted", true}});
  ASSERT_EQ(preview["snapshot_ids"].size(), 2u);
  EXPECT_EQ(preview["snapshot_ids"][1], manual);
  EXPECT_EQ(preview["delete_snapshot_count"], 2);
  // The total is wider than what may be deleted: five deletion snapshots, A's among them, and the
  // two earlier ones of A1 add up to 7.
  EXPECT_EQ(preview["total_snapshot_count"], 7);
  // A null cutoff means no limit in time, but an empty string is not taken for null: it is
  // refused.
  EXPECT_EQ(host.err("preview_history_cleanup",
                     {{"cutoffBefore", ""}, {"historyIds", Json::array()}, {"includeDeleted", true}}),
            "Invalid history cleanup cutoff");
  EXPECT_EQ(host.ok("delete_history_snapshots", {{"snapshotIds", preview["snapshot_ids"]}}), 2);
  // The cutoff is left out here, which works like null. With the two snapshots gone, just
  // protected ones are left, so nothing more can be deleted.
  EXPECT_EQ(host.ok("preview_history_cleanup",
                    {{"historyIds", Json::array()}, {"includeDeleted", true}})["delete_snapshot_count"],
            0);

  // Tag catalogue: rename, clash, delete.
  EXPECT_TRUE(host.ok("update_tag", {{"id", work}, {"name", "Projects"}, {"color", "#444"}}).is_null());
  // The clash is with the second tag, so this has to run before that tag is deleted below.
  EXPECT_EQ(host.err("update_tag", {{"id", work}, {"name", "work"}, {"color", "#444"}}),
            "A tag named \"work\" already exists");
  EXPECT_TRUE(host.ok("delete_tag", {{"id", work_lower}}).is_null());
  const Json tags = host.ok("get_tags");
  ASSERT_EQ(tags.size(), 1u);
  // The refused rename changed nothing: the tag still has the name from the update before it.
  EXPECT_EQ(tags[0]["name"], "Projects");
  EXPECT_EQ(note(a)["tags"], Json());  // recovered notes have no tags; catalogue changes touch no note

  // Template catalogue.
  const std::string contact =
      host.ok("create_template", {{"name", "Contact"}, {"fields", {"name", "phone"}}}).get<std::string>();
  EXPECT_EQ(host.err("create_template", {{"name", "Contact"}, {"fields", Json::array()}}),
            "A template named \"Contact\" already exists");
  EXPECT_TRUE(host.ok("update_template", {{"id", contact}, {"name", "Person"}, {"fields", {"email"}}}).is_null());
  const Json templates = host.ok("get_templates");
  ASSERT_EQ(templates.size(), 1u);
  EXPECT_EQ(templates[0]["name"], "Person");
  // An update replaces the whole list of fields: "name" and "phone" are gone, not merged with the
  // new one.
  EXPECT_EQ(templates[0]["fields"], Json::array({"email"}));
  EXPECT_TRUE(host.ok("delete_template", {{"id", contact}}).is_null());
  EXPECT_EQ(host.ok("get_templates"), Json::array());
  // Updating a template that was deleted is an error and does not create it again.
  EXPECT_EQ(host.err("update_template", {{"id", contact}, {"name", "x"}, {"fields", Json::array()}}),
            "Template not found");

  // The vault is sound afterwards.
  const Json report = host.ok("verify_vault_now");
  // Run last, so that it covers the traces of the moves, the deletion, the recovery and the
  // cleanup together.
  EXPECT_EQ(report["problems"], Json::array());
  EXPECT_EQ(host.ok("preview_orphaned_blobs")["count"], 0);
}

TEST(NotesSession, EveryNotesAndMaintenanceCommandIsRouted) {
  // Each name is sent as it stands, so a new notes or maintenance command is covered once it is
  // added here.
  static constexpr const char* kCommands[] = {"verify_vault_now",
                                              "delete_content_blobs",
                                              "preview_orphaned_blobs",
                                              "create_note",
                                              "get_note",
                                              "get_all_notes",
                                              "get_notes_for_ref_lookup",
                                              "update_note",
                                              "update_note_tags",
                                              "update_note_color",
                                              "update_note_leaf_color",
                                              "update_note_view_position",
                                              "update_note_filters_enabled",
                                              "update_note_filter_state",
                                              "update_note_folds_enabled",
                                              "update_note_fold_state",
                                              "set_note_auto_checkpoint_enabled",
                                              "move_note",
                                              "move_note_as_leaf",
                                              "delete_note",
                                              "delete_note_subtree",
                                              "recover_deleted_note",
                                              "create_note_snapshot",
                                              "set_note_snapshot_label",
                                              "get_latest_snapshot_created_at",
                                              "get_note_snapshots",
                                              "delete_note_snapshot",
                                              "delete_all_note_snapshots",
                                              "delete_history_snapshots",
                                              "history_snapshot_counts",
                                              "get_deleted_note_histories",
                                              "notes_with_conflicts",
                                              "preview_history_cleanup",
                                              "get_image_blob",
                                              "save_image_blob",
                                              "gc_note_blobs",
                                              "create_tag",
                                              "update_tag",
                                              "delete_tag",
                                              "get_tags",
                                              "create_template",
                                              "update_template",
                                              "delete_template",
                                              "get_templates"};
  testkit::TempDir dir;
  // One host serves the whole list, so the commands run in this order on the same vault.
  Host host(dir.path());
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    // Sent with an empty object, so many commands can fail for want of arguments. That is fine:
    // such an error also shows that the name was found. A command that ended the host would make
    // call() throw.
    Json answer = host.call(command);
    if (answer.contains("err")) {
      // Compares the whole text, so it has to follow the host's wording for an unknown command;
      // with any other wording the check could not fail.
      EXPECT_NE(answer["err"].get<std::string>(), std::string("Command ") + command + " not found");
    }
  }
}

}  // namespace
}  // namespace korvalune
