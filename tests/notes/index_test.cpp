// The note index against the file: after every step of random sequences of note operations, raw store writes,
// rolled-back transactions and writes from a second connection, the index answers exactly what a fresh read of the
// file gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "history/cleanup.hpp"
#include "history/snapshot.hpp"
#include "notes/create.hpp"
#include "notes/delete.hpp"
#include "notes/metadata.hpp"
#include "notes/move.hpp"
#include "notes/note.hpp"
#include "notes/notes_fixture.hpp"
#include "notes/recover.hpp"
#include "notes/update.hpp"

namespace korvalune::notes {
namespace {

using testkit::value_of;
using vault::model::SnapshotKind;
using vault::model::to_hex;
using vault::store::Kind;

// Every note of the file, read directly, in list order.
std::vector<NoteEntry> fresh_read(vault::Vault& v) {
  auto metas = value_of(v.metas_of_kind<NoteMeta>(Kind::Note));
  std::sort(metas.begin(), metas.end(), [](const NoteEntry& a, const NoteEntry& b) {
    if (a.second.sort != b.second.sort) return a.second.sort < b.second.sort;
    return a.first < b.first;
  });
  return metas;
}

// The index agrees with the file: the same notes with the same records, each under its parent at its place, and
// nothing more under any parent.
void expect_index_matches_file(vault::Vault& v) {
  const std::vector<NoteEntry> file = fresh_read(v);
  const vault::NoteTree* tree = value_of(note_tree(v));
  ASSERT_EQ(tree->entries(), file);
  std::map<std::optional<std::string>, vault::NoteTree::Siblings> expected;
  for (const auto& [id, meta] : file) {
    expected[meta.parent].emplace(meta.sort, id);
    ASSERT_NE(tree->find_text(to_hex(id)), nullptr);
  }
  for (const auto& [parent, siblings] : expected) {
    const auto* held = tree->children(parent);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(*held, siblings);
  }
}

class NoteIndexTest : public testkit::NotesTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { install(GetParam()); }

  // Runs one random step; failures of the operations themselves (a note not found, a move into a subtree) are part
  // of the sequence and not checked here.
  void random_step(vault::Vault& v, vault::Vault& other, std::mt19937& rng) {
    const auto tree = value_of(note_tree(v));
    const std::vector<vault::model::ItemId> ids = tree->ids();
    std::uniform_int_distribution<int> pick_op(0, 15);
    auto any_note = [&]() -> std::optional<vault::model::ItemId> {
      if (ids.empty()) return std::nullopt;
      return ids[std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(rng)];
    };
    auto some_parent = [&]() -> std::optional<std::string> {
      auto id = any_note();
      if (!id || rng() % 4 == 0) return std::nullopt;
      return to_hex(*id);
    };
    const std::int64_t sort = std::uniform_int_distribution<std::int64_t>(-2, 12)(rng);
    const std::string title = "t" + std::to_string(rng() % 1000);
    const int op = pick_op(rng);
    auto note = any_note();
    if (!note && op != 0 && op != 6 && op != 12) return;
    switch (op) {
      case 0:
        (void)insert_new_note(v, title, some_parent(), rng() % 2 == 0);
        break;
      case 1:
        (void)update_note_on_vault(v, *note, title, "text " + title, [] { return true; });
        break;
      case 2:
        (void)move_note_on_vault(v, *note, some_parent(), sort);
        break;
      case 3:
        (void)move_note_as_leaf_on_vault(v, *note, some_parent(), sort);
        break;
      case 4:
        (void)delete_note_on_vault(v, *note);
        deleted_.insert(*note);
        break;
      case 5:
        (void)delete_note_subtree_on_vault(v, *note);
        deleted_.insert(*note);
        break;
      case 6:
        if (!deleted_.empty()) {
          auto it = std::next(deleted_.begin(), static_cast<long>(rng() % deleted_.size()));
          (void)recover_deleted_note_on_vault(v, *it);
        }
        break;
      case 7:
        (void)update_note_tags_on_vault(v, *note, std::vector<std::string>{title});
        (void)set_auto_checkpoint_on_vault(v, *note, rng() % 2 == 0);
        break;
      case 8: {
        (void)history::snapshot_note(v, *note, SnapshotKind::Manual);
        auto snapshots = value_of(history::snapshots_of_note(v, to_hex(*note)));
        std::vector<vault::model::ItemId> doomed;
        for (const auto& s : snapshots) doomed.push_back(s.first);
        (void)history::delete_snapshots_on_vault(v, doomed);
        break;
      }
      case 9: {  // another kind of item written over a note's id
        vault::model::TagMeta tag;
        tag.name = title;
        value_of(v.put(*note, Kind::Tag, tag));
        break;
      }
      case 10: {  // a transaction that writes a note, reads the index, then fails and is rolled back
        auto rolled_back = v.store().transaction([&](vault::store::TxHandle&) -> Status {
          NoteMeta meta = new_note_meta(title, std::nullopt, sort, true);
          auto fresh = value_of(vault::model::generate_id());
          if (auto put = v.put(fresh, Kind::Note, meta, std::span<const std::uint8_t>()); !put) return put;
          if (auto gone = v.store().delete_item(*note); !gone) return fail(std::move(gone.error()));
          EXPECT_NE(value_of(note_tree(v))->find(fresh), nullptr);  // the index sees the transaction's own writes
          return fail("rolled back");
        });
        EXPECT_FALSE(rolled_back);
        break;
      }
      case 11: {  // the other connection changes a note's record
        auto stored = other.meta<NoteMeta>(*note);
        if (!stored || !*stored) break;
        NoteMeta meta = **stored;
        meta.sort = sort;
        meta.title = title;
        (void)other.put_meta(*note, Kind::Note, meta);
        break;
      }
      case 12: {  // the other connection creates a note
        (void)insert_new_note(other, title, some_parent(), true);
        break;
      }
      case 13:
        (void)other.store().delete_item(*note);
        break;
      case 14:    // a note written with its decoded record handed to the index, in a transaction that may roll back
      case 15: {  // the same, then written again without handing it over
        NoteMeta meta = new_note_meta(title, some_parent(), sort, rng() % 2 == 0);
        const auto target = rng() % 2 == 0 ? *note : value_of(vault::model::generate_id());
        auto row = value_of(v.record(target, Kind::Note, meta, std::span<const std::uint8_t>()));
        const bool roll_back = op == 14 && rng() % 2 == 0;
        (void)v.store().transaction([&](vault::store::TxHandle& tx) -> Status {
          if (auto put = tx.put(row); !put) return put;
          v.note_index().written(meta, row.header, tx.item_writes());
          return roll_back ? fail("rolled back") : Status{};
        });
        if (op == 15) {
          meta.title += " again";
          value_of(v.put_meta(target, Kind::Note, meta));
        }
        break;
      }
    }
  }

  std::set<vault::model::ItemId> deleted_;
};

TEST_P(NoteIndexTest, AgreesWithTheFileAfterRandomSequences) {
  vault::Vault other = testkit::reopen_vault(path_);
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    on_vault([&](vault::Vault& v) {
      for (int step = 0; step < 120; ++step) {
        SCOPED_TRACE(step);
        random_step(v, other, rng);
        expect_index_matches_file(v);
        if (::testing::Test::HasFatalFailure()) return;
      }
    });
  }
}

TEST_P(NoteIndexTest, ReadsEverythingAgainAfterInvalidate) {
  auto id = value_of(on_vault([](vault::Vault& v) { return insert_new_note(v, "one", std::nullopt, true); }));
  on_vault([&](vault::Vault& v) {
    expect_index_matches_file(v);
    v.note_index().invalidate();
    expect_index_matches_file(v);
    EXPECT_NE(value_of(note_tree(v))->find_text(id), nullptr);
  });
}

INSTANTIATE_TEST_SUITE_P(PlainAndEncrypted, NoteIndexTest, ::testing::Bool());

}  // namespace
}  // namespace korvalune::notes
