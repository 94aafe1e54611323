// The typed record layer of the open vault: metadata records, bodies, sync records and view states to stored rows
// and back. A value is sealed exactly when the vault holds a key; the part byte and record id of each value are
// listed at the top of vault/mod.hpp.
#include <fmt/format.h>

#include <cstring>

#include "sync/records/state_records.hpp"
#include "utf8.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace korvalune::vault {

namespace {

// Turns records into stored rows and stored rows back into records. Writers encode a record to
// JSON, pass it through seal_part and get a row with a flag saying whether a key was in use;
// readers go the other way through open_part and then the decoder. Builders such as record and
// meta_record only produce rows, while put and put_meta also send them to store_. A value can be
// opened only with the same record id and part it was sealed with, so each writer and its reader
// have to change together. Sync bases take their own path because they are sealed under two ids.
constexpr std::string_view kLockedItem = "this item is encrypted and the vault is locked";
constexpr std::string_view kItemNoNonce = "encrypted item has no nonce";
constexpr std::string_view kLockedRecord = "this record is encrypted and the vault is locked";
constexpr std::string_view kRecordNoNonce = "encrypted record has no nonce";

// The sync records' writer gives only its own description; metadata writers give the full text.
std::string encode_error(std::string_view why) { return fmt::format("failed to encode item payload: {}", why); }

// Plain JSON bytes made for sealing are wiped once the row is built.
struct WipeOnExit {
  // Holds a reference, so the guard has to be declared after the buffer it wipes. Locals are
  // destroyed in reverse order, and the wipe then runs before the buffer is freed but after the
  // return value has been built.
  Bytes& bytes;
  ~WipeOnExit() { secure_wipe(bytes.data(), bytes.size()); }
};

// ----- JSON of the metadata records -----

template <class T>
Result<Bytes> encode_meta(const T& meta) {
  auto json = model::to_json(meta);
  if (!json) {
    return fail(std::move(json.error()));
  }
  // The JSON moves from a string into Bytes by copying, so the string has to be wiped here. The
  // returned copy is still plaintext and is left to the caller, which puts a WipeOnExit on it.
  Bytes bytes(json->begin(), json->end());
  secure_wipe(json->data(), json->size());
  return bytes;
}

template <class T>
Result<T> decode_meta_json(std::span<const std::uint8_t> json) {
  return model::from_json<T>(json);
}

}  // namespace

// ----- building blocks -----

Result<StoredPart> Vault::seal_part(std::span<const std::uint8_t> value, const ItemId& record_id,
                                    std::uint8_t part) const {
  // Comes before the key is looked at, so a vault that may not be written refuses plain and sealed
  // values alike. The row builders that go through seal_part get this check from here and do not
  // repeat it.
  if (auto writable = check_writable(); !writable) {
    return fail(std::move(writable.error()));
  }
  // Without a key the value is stored as given, with no nonce. Callers set the row's flag from
  // has_key(), which must agree with this branch, since readers choose their path by that flag.
  if (!key_) {
    return StoredPart{std::nullopt, Bytes(value.begin(), value.end())};
  }
  // open_part_into passes the same vault id, record id, absent second id and part. Changing one of
  // them here makes values that are already stored impossible to open.
  auto sealed = crypto::seal_paired(value, *key_, header_.vault_id, record_id, std::nullopt, part);
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  return StoredPart{Bytes(sealed->nonce.begin(), sealed->nonce.end()), std::move(sealed->bytes)};
}

// Gives the caller a buffer of its own that holds exactly the opened value. The work is done by
// open_part_into, whose result may be only a stretch of the frame.
Result<SecretBuffer> Vault::open_part(std::span<const std::uint8_t> stored, const std::optional<Bytes>& nonce, bool enc,
                                      const ItemId& record_id, std::uint8_t part) const {
  SecretBuffer frame;
  std::optional<std::span<const std::uint8_t>> nonce_bytes;
  if (nonce) nonce_bytes = *nonce;
  auto value = open_part_into(stored, nonce_bytes, enc, record_id, part, frame);
  if (!value) return fail(std::move(value.error()));
  const std::size_t len = value->size();
  // The value may start past the front of the frame. With a start of 2 and a length of 5, bytes 2
  // to 6 move to 0 to 4; source and target overlap, which memmove allows and memcpy does not.
  // Truncating afterwards cuts off what lies behind the value.
  if (len > 0 && value->data() != frame.data()) std::memmove(frame.data(), value->data(), len);
  frame.truncate(len);
  return frame;
}

// The returned span points into `frame`, so it lasts only until the frame is reused or destroyed.
// A caller that reads many values can pass the same frame each time instead of allocating one per
// value.
Result<std::span<const std::uint8_t>> Vault::open_part_into(std::span<const std::uint8_t> stored,
                                                            std::optional<std::span<const std::uint8_t>> nonce,
                                                            bool enc, const ItemId& record_id, std::uint8_t part,
                                                            SecretBuffer& frame) const {
  // The flag stored with the value decides, not the presence of a key, so plain values can be read
  // while the vault holds none.
  if (!enc) {
    frame.reuse(stored.size());  // a nonce of a plain value is ignored
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!stored.empty()) std::memcpy(frame.data(), stored.data(), stored.size());
    return frame.span();
  }
  // Asked before the nonce, so a sealed value without a nonce is reported as locked while there is
  // no key, and as lacking its nonce once there is one.
  if (!key_) {
    return fail(std::string(kLockedItem));
  }
  if (!nonce) {
    return fail(std::string(kItemNoNonce));
  }
  return crypto::open_paired_into(stored, *nonce, *key_, header_.vault_id, record_id, std::nullopt, part, frame);
}

// Seals metadata and body separately, each under its own part but the same id, and builds the row
// in memory without writing it. If either one fails, no row is returned.
Result<store::ItemRecord> Vault::record_raw(const ItemId& id, Kind kind, std::span<const std::uint8_t> meta,
                                            std::optional<std::span<const std::uint8_t>> body) const {
  auto sealed_meta = seal_part(meta, id, crypto::kPartMeta);
  if (!sealed_meta) {
    return fail(std::move(sealed_meta.error()));
  }
  store::ItemRecord record;
  record.header = store::ItemHeader{id, kind, has_key(), std::move(sealed_meta->nonce), std::move(sealed_meta->bytes)};
  // An absent body and an empty one differ: absent leaves record.body unset and becomes NULL in
  // the row, while an empty span still gives a body.
  if (body) {
    auto sealed_body = seal_part(*body, id, crypto::kPartBody);
    if (!sealed_body) {
      return fail(std::move(sealed_body.error()));
    }
    record.body = store::ItemBody{has_key(), std::move(sealed_body->nonce), std::move(sealed_body->bytes)};
  }
  return record;
}

// ----- items -----

template <class T>
Result<store::ItemRecord> Vault::record(const ItemId& id, Kind kind, const T& meta,
                                        std::optional<std::span<const std::uint8_t>> body) const {
  auto json = encode_meta(meta);
  if (!json) {
    return fail(std::move(json.error()));  // model::to_json's text already names the payload
  }
  WipeOnExit wipe{*json};
  return record_raw(id, kind, *json, body);
}

// Writes the whole row, so leaving out `body` removes a body stored earlier under this id. Use
// put_meta to change metadata and keep the body.
template <class T>
Status Vault::put(const ItemId& id, Kind kind, const T& meta, std::optional<std::span<const std::uint8_t>> body) {
  auto row = record(id, kind, meta, body);
  if (!row) {
    return fail(std::move(row.error()));
  }
  return store_.put(*row);
}

// Builds the header alone, sealed just as record_raw seals it, so decode_meta reads both the same
// way.
template <class T>
Result<store::ItemHeader> Vault::meta_record(const ItemId& id, Kind kind, const T& meta) const {
  auto json = encode_meta(meta);
  if (!json) {
    return fail(std::move(json.error()));  // model::to_json's text already names the payload
  }
  WipeOnExit wipe{*json};
  auto sealed = seal_part(*json, id, crypto::kPartMeta);
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  return store::ItemHeader{id, kind, has_key(), std::move(sealed->nonce), std::move(sealed->bytes)};
}

// Works only on an item that already exists: the store reports an error when no row has this id.
template <class T>
Status Vault::put_meta(const ItemId& id, Kind kind, const T& meta) {
  auto header = meta_record(id, kind, meta);
  if (!header) {
    return fail(std::move(header.error()));
  }
  return store_.put_meta(*header);
}

// The id and flag come from the header itself, so a header can be decoded without another look at
// the store. Errors from opening pass through unchanged; only decoding errors get the payload
// prefix.
template <class T>
Result<T> Vault::decode_meta(const store::ItemHeader& header) const {
  auto plain = open_part(header.meta, header.meta_nonce, header.enc, header.id, crypto::kPartMeta);
  if (!plain) {
    return fail(std::move(plain.error()));
  }
  auto decoded = decode_meta_json<T>(plain->span());
  if (!decoded) {
    return fail(fmt::format("failed to decode item payload: {}", decoded.error()));
  }
  return decoded;  // the plaintext is wiped on return
}

// Tells three outcomes apart: an error, an empty optional when there is no such item, and the
// decoded record. The stored kind is not compared with T, so the caller has to ask for the type
// that fits the item.
template <class T>
Result<std::optional<T>> Vault::meta(const ItemId& id) {
  auto header = store_.header(id);
  if (!header) {
    return fail(std::move(header.error()));
  }
  if (!*header) {
    return std::optional<T>{};
  }
  auto decoded = decode_meta<T>(**header);
  if (!decoded) {
    return fail(std::move(decoded.error()));
  }
  return std::optional<T>(std::move(*decoded));
}

// Reads the headers first and decodes them afterwards, in the order the store returned them. One
// record that cannot be opened or decoded fails the whole call, so a caller never gets a partial
// list.
template <class T>
Result<std::vector<std::pair<ItemId, T>>> Vault::metas_of_kind(Kind kind) {
  auto headers = store_.headers_of_kind(kind);
  if (!headers) {
    return fail(std::move(headers.error()));
  }
  std::vector<std::pair<ItemId, T>> out;
  out.reserve(headers->size());
  for (const auto& h : *headers) {
    auto decoded = decode_meta<T>(h);
    if (!decoded) {
      return fail(std::move(decoded.error()));
    }
    out.emplace_back(h.id, std::move(*decoded));
  }
  return out;
}

// Holds every opened body of the kind in memory at once. Where one body at a time is enough,
// each_text_of_kind needs far less.
template <class T>
Result<std::vector<StoredItem<T>>> Vault::records_of_kind(Kind kind) {
  auto rows = store_.records_of_kind(kind);
  if (!rows) {
    return fail(std::move(rows.error()));
  }
  std::vector<StoredItem<T>> out;
  out.reserve(rows->size());
  for (const auto& [header, body] : *rows) {
    auto decoded = decode_meta<T>(header);
    if (!decoded) {
      return fail(std::move(decoded.error()));
    }
    StoredItem<T> item{header.id, std::move(*decoded), std::nullopt};
    // A row without a body keeps std::nullopt, so it stays distinct from a row whose body is
    // empty.
    if (body) {
      auto plain = open_part(body->bytes, body->nonce, header.enc, header.id, crypto::kPartBody);
      if (!plain) {
        return fail(std::move(plain.error()));
      }
      item.body = std::move(*plain);
    }
    out.push_back(std::move(item));
  }
  return out;
}

// Returns an empty optional both for a missing item and for an item without a body, because the
// store answers the same for the two.
Result<std::optional<SecretBuffer>> Vault::body(const ItemId& id) {
  auto stored = store_.body(id);
  if (!stored) {
    return fail(std::move(stored.error()));
  }
  if (!*stored) {
    return std::optional<SecretBuffer>{};
  }
  auto plain = open_part((*stored)->bytes, (*stored)->nonce, (*stored)->enc, id, crypto::kPartBody);
  if (!plain) {
    return fail(std::move(plain.error()));
  }
  return std::optional<SecretBuffer>(std::move(*plain));
}

Result<std::optional<std::string>> Vault::body_text(const ItemId& id) {
  auto plain = body(id);
  if (!plain) {
    return fail(std::move(plain.error()));
  }
  if (!*plain) {
    return std::optional<std::string>{};
  }
  const SecretBuffer& bytes = **plain;
  // Checked before a string is made, so callers can rely on valid text. The bytes C3 28, for
  // example, fail: C3 opens a two-byte sequence and 28 cannot continue it.
  if (!utf8::is_valid({reinterpret_cast<const char*>(bytes.data()), bytes.size()})) {
    return fail("note body is not valid UTF-8");
  }
  return std::optional<std::string>(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// Opens a row's body as text and hands it to `visit` ("" without a body): the opened bytes are wiped as it returns.
Status visit_text(const Vault& vault, const store::ItemRowView& row,
                  const std::function<Status(const ItemId&, Kind, std::string_view)>& visit) {
  // The visitor still gets a call for such a row, so it sees every row that was read, but it
  // cannot tell a missing body from an empty one.
  if (!row.body) {
    return visit(row.id, row.kind, {});
  }
  // The row lends its nonce as a span, while open_part takes an optional Bytes, hence the copy.
  std::optional<Bytes> nonce;
  if (row.body_nonce) {
    nonce.emplace(row.body_nonce->begin(), row.body_nonce->end());
  }
  auto plain = vault.open_part(*row.body, nonce, row.enc, row.id, crypto::kPartBody);
  if (!plain) {
    return fail(std::move(plain.error()));
  }
  // `text` points into `plain`, which goes away when this function returns; a visitor has to copy
  // whatever it wants to keep.
  const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
  if (!utf8::is_valid(text)) {
    return fail("note body is not valid UTF-8");
  }
  return visit(row.id, row.kind, text);
}

}  // namespace

// Ids that have no row are passed over silently, and the visits need not follow the order of
// `ids`. A failing Status from `visit` stops the walk and is returned.
Status Vault::each_body_text(std::span<const ItemId> ids,
                             const std::function<Status(const ItemId&, Kind, std::string_view)>& visit) {
  return store_.each_body_of(ids, [&](const store::ItemRowView& row) { return visit_text(*this, row, visit); });
}

Status Vault::each_text_of_kind(Kind kind, const std::function<Status(const ItemId&, Kind, std::string_view)>& visit) {
  return store_.each_record_of_kind(kind, [&](const store::ItemRowView& row) { return visit_text(*this, row, visit); });
}

// ----- sync state and view state -----

Result<store::SyncPeerRow> Vault::sync_peer_record(const ItemId& peer, const sync::state::PeerRecord& record) const {
  // The JSON is sealed under the peer's own id, which decode_sync_peer takes back from the row.
  auto json = sync::state::to_json(record);
  if (!json) {
    return fail(encode_error(json.error()));
  }
  WipeOnExit wipe{*json};
  auto sealed = seal_part(*json, peer, crypto::kPartSyncRecord);
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  return store::SyncPeerRow{peer, has_key(), std::move(sealed->nonce), std::move(sealed->bytes)};
}

Result<sync::state::PeerRecord> Vault::decode_sync_peer(const store::SyncPeerRow& row) const {
  auto plain = open_part(row.payload, row.nonce, row.enc, row.id, crypto::kPartSyncRecord);
  if (!plain) {
    return fail(std::move(plain.error()));
  }
  auto record = sync::state::read_peer_record(plain->span());
  if (!record) {
    return fail(fmt::format("sync peer payload is not valid JSON: {}", record.error()));
  }
  return record;
}

// Does not use seal_part, which has no place for a second id: a base belongs to a note and a peer
// together, and both go into the seal.
Result<store::SyncBaseRow> Vault::sync_base_record(const ItemId& note, const ItemId& peer,
                                                   const sync::state::BaseRecord& record) const {
  auto json = sync::state::to_json(record);
  if (!json) {
    return fail(encode_error(json.error()));
  }
  WipeOnExit wipe{*json};
  // seal_part would have made this check; since it is bypassed, the check is repeated here.
  if (auto writable = check_writable(); !writable) {
    return fail(std::move(writable.error()));
  }
  if (!key_) {
    // The row gets its own copy of the JSON, because `wipe` clears the original on return.
    return store::SyncBaseRow{note, peer, false, std::nullopt, *json};
  }
  auto sealed = crypto::seal_paired(*json, *key_, header_.vault_id, note, peer, crypto::kPartSyncBase);
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  return store::SyncBaseRow{note, peer, true, Bytes(sealed->nonce.begin(), sealed->nonce.end()),
                            std::move(sealed->bytes)};
}

// Repeats the order of checks in open_part_into (flag, key, nonce) with messages that speak of a
// record, and passes note and peer in the order used for sealing.
Result<sync::state::BaseRecord> Vault::decode_sync_base(const store::SyncBaseRow& row) const {
  SecretBuffer plain;
  if (!row.enc) {
    plain = SecretBuffer(row.payload);
  } else if (!key_) {
    return fail(std::string(kLockedRecord));
  } else if (!row.nonce) {
    return fail(std::string(kRecordNoNonce));
  } else {
    auto opened = crypto::open_paired(row.payload, *row.nonce, *key_, header_.vault_id, row.note, row.peer,
                                      crypto::kPartSyncBase);
    if (!opened) {
      return fail(std::move(opened.error()));
    }
    plain = std::move(*opened);
  }
  auto record = sync::state::read_base_record(plain.span());
  if (!record) {
    return fail(fmt::format("sync base payload is not valid JSON: {}", record.error()));
  }
  return record;
}

Result<store::SyncIdentityRow> Vault::sync_identity_record(const sync::state::IdentityRecord& record) const {
  auto json = sync::state::to_json(record);
  if (!json) {
    return fail(encode_error(json.error()));
  }
  WipeOnExit wipe{*json};
  // The identity row has no id column, so a fixed record id stands in for one. Peer records use
  // the same part, which leaves the id as the only thing that keeps the two apart.
  auto sealed = seal_part(*json, crypto::kSyncIdentityRecordId, crypto::kPartSyncRecord);
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  return store::SyncIdentityRow{has_key(), std::move(sealed->nonce), std::move(sealed->bytes)};
}

Result<sync::state::IdentityRecord> Vault::decode_sync_identity(const store::SyncIdentityRow& row) const {
  auto plain = open_part(row.payload, row.nonce, row.enc, crypto::kSyncIdentityRecordId, crypto::kPartSyncRecord);
  if (!plain) {
    return fail(std::move(plain.error()));
  }
  auto record = sync::state::read_identity_record(plain->span());
  if (!record) {
    return fail(fmt::format("sync identity payload is not valid JSON: {}", record.error()));
  }
  return record;
}

// Takes the state as raw bytes, with no JSON step. The plaintext in `state` remains the caller's
// to wipe.
Result<store::ViewStateRow> Vault::view_state_record(const ItemId& note, std::span<const std::uint8_t> state) const {
  auto sealed = seal_part(state, note, crypto::kPartViewState);
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  return store::ViewStateRow{note, has_key(), std::move(sealed->nonce), std::move(sealed->bytes)};
}

Result<SecretBuffer> Vault::decode_view_state(const store::ViewStateRow& row) const {
  return open_part(row.payload, row.nonce, row.enc, row.note, crypto::kPartViewState);
}

// ----- the record types served -----

#define KVL_WRITABLE_RECORD(T)                                                                                  \
  template Result<store::ItemRecord> Vault::record<T>(const ItemId&, Kind, const T&,                            \
                                                      std::optional<std::span<const std::uint8_t>>) const;      \
  template Status Vault::put<T>(const ItemId&, Kind, const T&, std::optional<std::span<const std::uint8_t>>);   \
  template Result<store::ItemHeader> Vault::meta_record<T>(const ItemId&, Kind, const T&) const;                \
  template Status Vault::put_meta<T>(const ItemId&, Kind, const T&);

// Reading is listed apart from writing because JsonValue is served for reading only: it decodes a
// record without naming its type, and no writer is instantiated for it.
#define KVL_READABLE_RECORD(T)                                                                   \
  template Result<T> Vault::decode_meta<T>(const store::ItemHeader&) const;                      \
  template Result<std::optional<T>> Vault::meta<T>(const ItemId&);                               \
  template Result<std::vector<std::pair<ItemId, T>>> Vault::metas_of_kind<T>(Kind);              \
  template Result<std::vector<StoredItem<T>>> Vault::records_of_kind<T>(Kind);

// The template bodies are in this file, so other files can link only against the instantiations
// below. A new record type needs a line in each list it uses, or its callers fail at link time.
KVL_WRITABLE_RECORD(model::NoteMeta)
KVL_WRITABLE_RECORD(model::SnapshotMeta)
KVL_WRITABLE_RECORD(model::BlobMeta)
KVL_WRITABLE_RECORD(model::TagMeta)
KVL_WRITABLE_RECORD(model::TemplateMeta)

KVL_READABLE_RECORD(model::NoteMeta)
KVL_READABLE_RECORD(model::SnapshotMeta)
KVL_READABLE_RECORD(model::BlobMeta)
KVL_READABLE_RECORD(model::TagMeta)
KVL_READABLE_RECORD(model::TemplateMeta)
KVL_READABLE_RECORD(model::JsonValue)

#undef KVL_WRITABLE_RECORD
#undef KVL_READABLE_RECORD

}  // namespace korvalune::vault
