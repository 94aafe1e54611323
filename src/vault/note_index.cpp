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
  auto found = notes_.find(id);
  return found == notes_.end() ? nullptr : &found->second;
}

const NoteMeta* NoteTree::find_text(std::string_view id_text) const {
  auto id = lower_hex_id(id_text);
  return id ? find(*id) : nullptr;
}

const NoteTree::Siblings* NoteTree::children(const std::optional<std::string>& parent) const {
  auto found = children_.find(parent);
  return found == children_.end() ? nullptr : &found->second;
}

std::vector<std::pair<ItemId, NoteMeta>> NoteTree::entries() const {
  std::vector<std::pair<ItemId, NoteMeta>> out(notes_.begin(), notes_.end());
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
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
  erase(id);
  children_[meta.parent].emplace(meta.sort, id);
  notes_.emplace(id, std::move(meta));
}

void NoteTree::erase(const ItemId& id) {
  auto found = notes_.find(id);
  if (found == notes_.end()) return;
  auto siblings = children_.find(found->second.parent);
  if (siblings != children_.end()) {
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
  auto version = vault.store().data_version();
  if (!version) return fail(std::move(version.error()));
  if (filled_ && *version != data_version_) invalidate();
  if (filled_) {
    store::WrittenItems written = vault.store().take_item_writes();
    if (written.lost) {
      invalidate();
    } else if (!written.ids.empty() && !catch_up(vault, written.ids)) {
      invalidate();  // read everything again, so that the failure is the one a full read meets first
    }
  }
  if (!filled_) {
    auto filled = fill(vault);
    if (!filled) {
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

void NoteIndex::written(NoteMeta meta, store::ItemHeader stored) {
  if (handed_over_.size() >= kHandedOverLimit) return;
  handed_over_.push_back(Written{std::move(meta), std::move(stored)});
}

Result<NoteMeta> NoteIndex::decode(Vault& vault, const store::ItemHeader& header) {
  if (handed_over_order_.size() != handed_over_.size()) {  // by id, each id's records in the order handed over
    handed_over_order_.clear();
    handed_over_order_.reserve(handed_over_.size());
    for (std::size_t i = 0; i < handed_over_.size(); ++i) handed_over_order_.emplace_back(handed_over_[i].stored.id, i);
    std::sort(handed_over_order_.begin(), handed_over_order_.end());
  }
  auto last = std::upper_bound(handed_over_order_.begin(), handed_over_order_.end(),
                               std::pair(header.id, std::numeric_limits<std::size_t>::max()));
  if (last != handed_over_order_.begin() && std::prev(last)->first == header.id) {
    Written& found = handed_over_[std::prev(last)->second];  // the last one handed over for this id
    const store::ItemHeader& stored = found.stored;
    if (!found.taken && stored.kind == header.kind && stored.enc == header.enc &&
        stored.meta_nonce == header.meta_nonce && stored.meta == header.meta) {
      found.taken = true;  // a second read of the note (a catch-up that failed, then a fill) decodes it
      return std::move(found.meta);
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

Status NoteIndex::catch_up(Vault& vault, const std::vector<ItemId>& written) {
  std::vector<ItemId> ids = written;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const auto& id : ids) {
    auto header = vault.store().header(id);
    if (!header) return fail(std::move(header.error()));
    if (!*header || (*header)->kind != store::Kind::Note) {
      tree_.erase(id);
      continue;
    }
    auto meta = decode(vault, **header);
    if (!meta) return fail(std::move(meta.error()));
    tree_.put(id, std::move(*meta));
  }
  return {};
}

}  // namespace korvalune::vault
