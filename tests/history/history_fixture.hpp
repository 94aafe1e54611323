// Snapshots planted with chosen times and kinds, for the tests of the history views and the cleanup.
#pragma once

#include <optional>
#include <string>

#include "notes/tree_fixture.hpp"

namespace korvalune::testkit {

class HistoryTest : public TreeTest {
 protected:
  // Stores a snapshot of `note` (any id text) created at `created`, holding `body`; returns its id (hex).
  std::string plant(const std::string& note, const std::string& created, vault::model::SnapshotKind kind,
                    std::int64_t bytes = 0, std::optional<std::string> label = std::nullopt,
                    const std::string& title = "t", const std::string& breadcrumb = "",
                    const std::string& body = "") {
    vault::model::SnapshotMeta meta;
    meta.note = note;
    meta.created = created;
    meta.seq = ++seq_;
    meta.label = std::move(label);
    meta.kind = kind;
    meta.note_title = title;
    meta.parent_breadcrumb = breadcrumb;
    meta.bytes = bytes;
    auto id = value_of(vault::model::generate_id());
    on_vault([&](vault::Vault& v) {
      value_of(v.put(id, vault::store::Kind::Snapshot, meta, vault::text_bytes(body)));
    });
    return vault::model::to_hex(id);
  }

  std::uint64_t seq_ = 0;
};

}  // namespace korvalune::testkit
