/*
 * Keeps decoded note metadata in memory, grouped by parent, and brings it into step with the store
 * on request. A call to current compares the store's data version with the remembered one, then
 * applies the listed writes through catch_up or rereads all notes through fill. Records passed to
 * written beforehand save a decode if they still match the store. The returned pointer refers to
 * the index's own tree, so later calls can change what it shows. Titles are wiped as records leave
 * the tree or the hand-over list.
 */
#include "vault/note_index.hpp"

#include <algorithm>
#include <limits>

#include "secret.hpp"
#include "vault/mod.hpp"

namespace korvalune::vault {

namespace {

using model::ItemId;
using model::NoteMeta;

void wipe_title(NoteMeta& meta) noexcept { secure_wipe(meta.title.data(), meta.title.size()); }

// The id that `text` spells in 32 lower-case hex digits; absent for any other text.
std::optional<ItemId> lower_hex_id(std::string_view text) {
  // Unlike model::from_hex, this has no branch for A to F and builds no error text, so an
  // upper-case id simply finds nothing.
  if (text.size() != 32) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  ItemId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    int high = nibble(text[2 * i]);
    int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return id;
}

}  // namespace

// ----- NoteTree -----

const NoteMeta* NoteTree::find(const ItemId& id) const {
  // The pointer goes stale when this note is put again or erased, or the tree is cleared.
  auto found = notes_.find(id);
  return found == notes_.end() ? nullptr : &found->second;
}

const NoteMeta* NoteTree::find_text(std::string_view id_text) const {
  auto id = lower_hex_id(id_text);
  return id ? find(*id) : nullptr;
}

const NoteTree::Siblings* NoteTree::children(const std::optional<std::string>& parent) const {
  // An absent parent is a key too and holds the top level. A null result means no children,
  // because erase removes a group once it is empty.
  auto found = children_.find(parent);
  return found == children_.end() ? nullptr : &found->second;
}

std::vector<std::pair<ItemId, NoteMeta>> NoteTree::entries() const {
  std::vector<std::pair<ItemId, NoteMeta>> out(notes_.begin(), notes_.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // Equal sort values fall back to the id, so the order does not depend on the map's iteration
    // order.
    if (a.second.sort != b.second.sort) return a.second.sort < b.second.sort;
    return a.first < b.first;
  });
  return out;
}

std::vector<ItemId> NoteTree::ids() const {
  std::vector<ItemId> out;
  out.reserve(notes_.size());
  for (const auto& entry : notes_) out.push_back(entry.first);
  return out;
}

void NoteTree::put(const ItemId& id, NoteMeta meta) {
  // Removes the old record and its place first. Otherwise a note moved to another parent would
  // stay listed under both, and emplace below would keep the old metadata.
  erase(id);
  // Must run before the next line moves meta away. The parent itself need not be in the tree yet.
  children_[meta.parent].emplace(meta.sort, id);
  notes_.emplace(id, std::move(meta));
}

void NoteTree::erase(const ItemId& id) {
  auto found = notes_.find(id);
  if (found == notes_.end()) return;
  auto siblings = children_.find(found->second.parent);
  if (siblings != children_.end()) {
    // The place is rebuilt from the stored sort value, the one put used, so it matches exactly.
    siblings->second.erase(Place{found->second.sort, id});
    if (siblings->second.empty()) children_.erase(siblings);
  }
  wipe_title(found->second);
  notes_.erase(found);
}

void NoteTree::clear() noexcept {
  for (auto& entry : notes_) wipe_title(entry.second);
  notes_.clear();
  children_.clear();
}

// ----- NoteIndex -----

Result<const NoteTree*> NoteIndex::current(Vault& vault) {
  // Read before any notes, so a change of version during a fill shows up as a difference on the
  // next call.
  auto version = vault.store().data_version();
  if (!version) return fail(std::move(version.error()));
  if (filled_ && *version != data_version_) invalidate();
  if (filled_) {
    store::WrittenItems written = vault.store().take_item_writes();
    if (written.lost) {
      invalidate();
    } else if (!written.ids.empty()) {
      // Read everything again after a failure, so that the failure is the one a full read meets first, and when
      // more notes would have to be read one by one than a full read is worth.
      auto caught_up = catch_up(vault, written);
      if (!caught_up || !*caught_up) invalidate();
    }
  }
  if (!filled_) {
    auto filled = fill(vault);
    if (!filled) {
      // filled_ is still false here, so the next call tries a full read again.
      drop_handed_over();
      return fail(std::move(filled.error()));
    }
    data_version_ = *version;
    filled_ = true;
  }
  drop_handed_over();
  return &tree_;
}

void NoteIndex::drop_handed_over() noexcept {
  for (auto& entry : handed_over_) wipe_title(entry.meta);
  handed_over_.clear();
  handed_over_order_.clear();
}

void NoteIndex::written(NoteMeta meta, store::ItemHeader stored, std::uint64_t write) {
  // Past the limit a record is not kept; its note is then read from the store.
  if (handed_over_.size() >= kHandedOverLimit) return;
  handed_over_.push_back(Written{std::move(meta), std::move(stored), write});
}

NoteIndex::Written* NoteIndex::last_handed_over(const ItemId& id) {
  // Between drops the list just grows, so equal sizes mean the sorted order is still current.
  if (handed_over_order_.size() != handed_over_.size()) {  // by id, each id's records in the order handed over
    handed_over_order_.clear();
    handed_over_order_.reserve(handed_over_.size());
    for (std::size_t i = 0; i < handed_over_.size(); ++i) handed_over_order_.emplace_back(handed_over_[i].stored.id, i);
    std::sort(handed_over_order_.begin(), handed_over_order_.end());
  }
  // The largest index sorts after every real one of this id. With (A,0), (A,3), (B,1), a search
  // for A stops at (B,1), and the entry before it is A's latest.
  auto after = std::upper_bound(handed_over_order_.begin(), handed_over_order_.end(),
                                std::pair(id, std::numeric_limits<std::size_t>::max()));
  if (after == handed_over_order_.begin() || std::prev(after)->first != id) return nullptr;
  return &handed_over_[std::prev(after)->second];
}

Result<NoteMeta> NoteIndex::decode(Vault& vault, const store::ItemHeader& header) {
  if (Written* found = last_handed_over(header.id)) {
    const store::ItemHeader& stored = found->stored;
    // Reuse needs the same kind, enc, nonce and encoded bytes as the stored header; a newer write
    // of the note fails this test and is decoded.
    if (!found->taken && stored.kind == header.kind && stored.enc == header.enc &&
        stored.meta_nonce == header.meta_nonce && stored.meta == header.meta) {
      found->taken = true;  // a second read of the note (a catch-up that failed, then a fill) decodes it
      return std::move(found->meta);
    }
  }
  return vault.decode_meta<NoteMeta>(header);
}

void NoteIndex::invalidate() noexcept {
  filled_ = false;
  tree_.clear();
}

Status NoteIndex::fill(Vault& vault) {
  tree_.clear();
  // Must precede the read of the headers, so that a write made after it is listed for the next
  // catch-up.
  vault.store().follow_item_writes();  // from here on every write is listed
  auto headers = vault.store().headers_of_kind(store::Kind::Note);
  if (!headers) return fail(std::move(headers.error()));
  tree_.notes_.reserve(headers->size());
  for (const auto& header : *headers) {
    auto meta = decode(vault, header);
    if (!meta) {
      tree_.clear();
      return fail(std::move(meta.error()));
    }
    tree_.put(header.id, std::move(*meta));
  }
  return {};
}

Result<bool> NoteIndex::catch_up(Vault& vault, const store::WrittenItems& written) {
  // The number of the last write of each id.
  std::vector<std::pair<ItemId, std::uint64_t>> last;
  last.reserve(written.ids.size());
  // Writes are numbered from first + 1: with first = 10 and ids A, B, A the numbers are 11, 12,
  // 13, and A keeps 13.
  for (std::size_t i = 0; i < written.ids.size(); ++i) last.emplace_back(written.ids[i], written.first + i + 1);
  std::sort(last.begin(), last.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second > b.second;  // each id's last write first
  });
  last.erase(std::unique(last.begin(), last.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             last.end());
  // A record handed over by the write that was the last one of its id is what the file holds: it goes in as it is.
  // Every other id is read again.
  std::vector<std::pair<Written*, ItemId>> taken;
  std::vector<ItemId> read;
  for (const auto& [id, number] : last) {
    Written* handed = last_handed_over(id);
    if (handed != nullptr && !handed->taken && handed->write == number) {
      taken.emplace_back(handed, id);
    } else {
      read.push_back(id);
    }
  }
  // Decided before the tree or any handed-over record is touched, so the fill that follows can
  // still use them.
  if (read.size() > kReadOneByOneLimit) return false;
  for (auto& [handed, id] : taken) {
    handed->taken = true;
    tree_.put(id, std::move(handed->meta));
  }
  for (const auto& id : read) {
    auto header = vault.store().header(id);
    if (!header) return fail(std::move(header.error()));
    // An erase of an id the tree never held does nothing, so writes of other item kinds pass
    // through harmlessly.
    if (!*header || (*header)->kind != store::Kind::Note) {
      tree_.erase(id);
      continue;
    }
    auto meta = decode(vault, **header);
    // The tree may be partly updated at this point; current discards it and fills again.
    if (!meta) return fail(std::move(meta.error()));
    tree_.put(id, std::move(*meta));
  }
  return true;
}

}  // namespace korvalune::vault
