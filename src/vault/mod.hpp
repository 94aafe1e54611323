// The open vault: its header, its store connection and, when encrypted and unlocked, its key.
//
// The header is the single row of the `vault` table:
//   format_version  INTEGER  this build writes 1 and opens files up to 1 (0 and negative values open too)
//   vault_id        BLOB     16 random bytes, bound into every sealed value
//   addressing_key  BLOB     32 random bytes keying blob ids (its length is not checked when read)
//   cipher          INTEGER  0 plaintext; any other value encrypted (written as 1)
//   kdf_salt        BLOB     16-byte Argon2id salt, NULL in a plaintext vault
//   kdf_params      TEXT     Argon2id costs as compact JSON, NULL in a plaintext vault
//   created_at      TEXT     written at creation, never read here
//
// A value is sealed exactly when the vault holds a key. A vault whose header is encrypted but that holds no key
// (after adopting another device's encrypted header) refuses every write until it is opened again with the
// passphrase.
//
// The typed record layer (the methods under "Records", implemented in vault/records.cpp) turns metadata records,
// bodies, sync records and view states into stored rows and back:
//   value           part  record id             peer id
//   item metadata   0     the item's id         -
//   item body       1     the item's id         -
//   sync base       2     the note's id         the peer's device id
//   sync peer       3     the peer's device id  -
//   sync identity   3     16 x 0x00             -
//   key check       4     16 x 0x01             -
//   view state      6     the note's id         -
//
// Key check: a vault created with a key stores the key-check label sealed under it (part 4, record id 16 x 0x01) in
// `note_view_state` under the 9-byte key "key check", where no note's view state can be. Opening tests a derived
// key against that row; a vault without one (made by an earlier build) tests it against the first sealed value the
// store finds.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.hpp"
#include "secret.hpp"
#include "vault/crypto.hpp"
#include "vault/model.hpp"
#include "vault/note_index.hpp"
#include "vault/store.hpp"

namespace korvalune::sync::state {
struct PeerRecord;
struct BaseRecord;
struct IdentityRecord;
}  // namespace korvalune::sync::state

namespace korvalune::vault {

using model::ItemId;
using store::Kind;

// The newest file format this build reads and the one it writes.
inline constexpr std::int64_t kFormatVersion = 1;

// Fixed 22-byte label whose sealing proves that a device holds the vault key.
inline constexpr std::string_view kKeyCheckLabel = "korvalune key check v1";
static_assert(kKeyCheckLabel.size() == 22);

// Texts callers compare against.
inline constexpr std::string_view kEncrypted = "ENCRYPTED";  // open: a passphrase is needed, or it is wrong
inline constexpr std::string_view kHasNotesMessage =
    "This device already has notes. Pairing adopts the other device's vault, so export or move these first.";

// The vault row in memory.
struct VaultHeader {
  std::int64_t format_version = kFormatVersion;
  ItemId vault_id{};
  Bytes addressing_key;
  bool encrypted = false;
  std::optional<crypto::Salt> kdf_salt;
  std::optional<crypto::KdfParams> kdf_params;
};

// Proof of the vault key without the passphrase: the key-check label sealed as part 4 under 16 x 0x01. Never stored.
struct KeyCheck {
  Bytes nonce;  // 24 bytes when made here
  Bytes bytes;
};

// A value as the layer stores it: sealed (with its nonce) or plain (no nonce).
struct StoredPart {
  std::optional<Bytes> nonce;
  Bytes bytes;
};

// One item as `Vault::records_of_kind` returns it.
template <class T>
struct StoredItem {
  ItemId id{};
  T meta;
  std::optional<SecretBuffer> body;  // the opened body, wiped when released
};

// The bytes of a text, for passing a note or snapshot text as an item body.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads the header through `store`. Absent when the file holds no vault (no `vault` table, no row, a column of an
// unexpected type). Fails with "vault id is not 16 bytes", "vault salt is not 16 bytes" or the KdfParams reader's
// text.
[[nodiscard]] Result<std::optional<VaultHeader>> read_header(store::ConnectionStore& store);

// "{file name} is not a Korvalune vault." (invalid UTF-8 in the name replaced by U+FFFD).
std::string not_a_vault(const std::filesystem::path& path);

// Tests `key` against the vault's stored key check, or without one against the first sealed value (an item, then
// the sync identity, sync peers, sync bases and view states): one lookup and at most one query, then one opening.
// "ENCRYPTED" when it does not open. Only a vault with no sealed value at all accepts any key.
[[nodiscard]] Status verify_key(store::SqliteStore& store, const VaultHeader& header, const crypto::VaultKey& key);

// Whether `passphrase` derives the key of the vault that `header` and `check` come from. A wrong passphrase is
// false, never an error; fails with "that vault's header carries no key derivation parameters" or derive_key's text.
[[nodiscard]] Result<bool> passphrase_matches(const VaultHeader& header, const SecretString& passphrase,
                                              const KeyCheck& check);

class Vault {
 public:
  Vault(Vault&&) noexcept = default;
  Vault& operator=(Vault&&) noexcept = default;
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault() = default;  // closes the store; the key wipes itself

  // Opens an existing vault. A file that is not a vault (or not there) is only looked at, never changed: "{} is not
  // a Korvalune vault."; a newer format is refused before anything is written. A plaintext vault ignores the
  // passphrase; an encrypted one needs it ("ENCRYPTED" without one or for a wrong one).
  [[nodiscard]] static Result<Vault> open(const std::filesystem::path& path, const SecretString* passphrase = nullptr);

  // Creates a vault at `path` (creating the file and its tables when missing): encrypted when a passphrase is given,
  // with the costs of `tier` ("maximum" exactly, else standard). "there is already a vault at {}" when the file
  // holds a header. Random vault id and addressing key.
  [[nodiscard]] static Result<Vault> create(const std::filesystem::path& path, const SecretString* passphrase = nullptr,
                                            std::optional<std::string_view> tier = std::nullopt);
  // The same with a given addressing key: for a vault that receives another vault's items by `copy_into`, so that
  // the copied blob ids still match their content.
  [[nodiscard]] static Result<Vault> create_with_addressing_key(const std::filesystem::path& path,
                                                                const SecretString* passphrase,
                                                                std::optional<std::string_view> tier,
                                                                std::span<const std::uint8_t> addressing_key);

  const VaultHeader& header() const noexcept { return header_; }
  const ItemId& vault_id() const noexcept { return header_.vault_id; }
  const Bytes& addressing_key() const noexcept { return header_.addressing_key; }
  bool encrypted() const noexcept { return header_.encrypted; }
  std::int64_t format_version() const noexcept { return header_.format_version; }
  // The key of an unlocked vault; null for a plaintext vault and for an encrypted one without key.
  const crypto::VaultKey* key() const noexcept { return key_ ? &*key_ : nullptr; }
  bool has_key() const noexcept { return key_.has_value(); }

  store::SqliteStore& store() noexcept { return store_; }
  // The metadata of every note, kept with this vault and exact (vault/note_index.hpp).
  NoteIndex& note_index() noexcept { return note_index_; }

  // True when the vault holds no note, snapshot, blob, tag or template (sync and view state are not counted).
  [[nodiscard]] Result<bool> is_empty();
  // A fresh proof of the key (new nonce at every call); absent when the vault holds no key.
  [[nodiscard]] Result<std::optional<KeyCheck>> key_check() const;
  // Makes this empty vault take another device's header: fails with kHasNotesMessage when it holds items, or with
  // "failed to adopt the vault header: {}". Afterwards the vault holds no key and its sync tables are empty.
  [[nodiscard]] Status adopt_header(const VaultHeader& header);
  // Copies every item into `target`, re-sealed under the target's key (plain when it has none), keeping ids; one
  // transaction on the target. Returns the number of items written.
  [[nodiscard]] Result<std::uint64_t> copy_into(Vault& target);
  // Copies the tombstones as they are and every view state re-sealed under the target's key (its own key check
  // stays), in one transaction on the target: for a vault that replaces this one under the same path.
  [[nodiscard]] Status copy_local_state_into(Vault& target);

  // ----- Records (vault/records.cpp) -----
  // Errors of the store and of sealing pass unchanged. Every write fails with kNoKeyForWrite's text when the vault is
  // encrypted but holds no key.

  // Seals `value` as `part` of `record_id` when the vault holds a key; otherwise a plain copy without nonce.
  [[nodiscard]] Result<StoredPart> seal_part(std::span<const std::uint8_t> value, const ItemId& record_id,
                                             std::uint8_t part) const;
  // Opens a stored value: a plain one (enc false) is copied; a sealed one needs the key ("this item is encrypted and
  // the vault is locked") and its nonce ("encrypted item has no nonce").
  [[nodiscard]] Result<SecretBuffer> open_part(std::span<const std::uint8_t> stored, const std::optional<Bytes>& nonce,
                                               bool enc, const ItemId& record_id, std::uint8_t part) const;
  // The same, opened (or, plain, copied) into `frame`, whose storage is reused from value to value: the value is the
  // returned span inside it, valid until `frame` changes.
  [[nodiscard]] Result<std::span<const std::uint8_t>> open_part_into(
      std::span<const std::uint8_t> stored, std::optional<std::span<const std::uint8_t>> nonce, bool enc,
      const ItemId& record_id, std::uint8_t part, SecretBuffer& frame) const;
  // The row of an item from its metadata bytes and optional body bytes.
  [[nodiscard]] Result<store::ItemRecord> record_raw(const ItemId& id, Kind kind, std::span<const std::uint8_t> meta,
                                                     std::optional<std::span<const std::uint8_t>> body) const;

  // Metadata records: model::NoteMeta, SnapshotMeta, BlobMeta, TagMeta, TemplateMeta (instantiated in records.cpp
  // for these types only). JSON writer failures read "failed to encode item payload: {}", reader failures "failed to
  // decode item payload: {}".
  template <class T>
  [[nodiscard]] Result<store::ItemRecord> record(const ItemId& id, Kind kind, const T& meta,
                                                 std::optional<std::span<const std::uint8_t>> body = std::nullopt) const;
  // record, then ItemStore::put (insert or replace, committed at once).
  template <class T>
  [[nodiscard]] Status put(const ItemId& id, Kind kind, const T& meta,
                           std::optional<std::span<const std::uint8_t>> body = std::nullopt);
  template <class T>
  [[nodiscard]] Result<store::ItemHeader> meta_record(const ItemId& id, Kind kind, const T& meta) const;
  // meta_record, then ItemStore::put_meta: the body stays as stored.
  template <class T>
  [[nodiscard]] Status put_meta(const ItemId& id, Kind kind, const T& meta);

  // The read operations also serve model::JsonValue (a JSON value of any shape).
  template <class T>
  [[nodiscard]] Result<T> decode_meta(const store::ItemHeader& header) const;
  // Absent when no item has the id; the stored kind is not compared with T.
  template <class T>
  [[nodiscard]] Result<std::optional<T>> meta(const ItemId& id);
  // In the store's order; one undecodable record fails the whole call.
  template <class T>
  [[nodiscard]] Result<std::vector<std::pair<ItemId, T>>> metas_of_kind(Kind kind);
  // Every item of a kind with its opened body; one failure fails the whole call.
  template <class T>
  [[nodiscard]] Result<std::vector<StoredItem<T>>> records_of_kind(Kind kind);

  // The opened body; absent when the item or its body is absent.
  [[nodiscard]] Result<std::optional<SecretBuffer>> body(const ItemId& id);
  // The body as text: "note body is not valid UTF-8" when it is not.
  [[nodiscard]] Result<std::optional<std::string>> body_text(const ItemId& id);
  // The bodies of many items as text, read kBodiesPerStatement to a statement (store::each_body_of): `visit` gets
  // each listed item that exists, in no particular order, with its kind and its opened text ("" without a body),
  // valid only during the call. Fails as body_text fails, or with visit's failure.
  [[nodiscard]] Status each_body_text(std::span<const ItemId> ids,
                                      const std::function<Status(const ItemId&, Kind, std::string_view)>& visit);
  // The same for every item of a kind, read in one walk of the store (store::each_record_of_kind).
  [[nodiscard]] Status each_text_of_kind(Kind kind,
                                         const std::function<Status(const ItemId&, Kind, std::string_view)>& visit);

  // Sync-state records. Reader failures read "sync peer payload is not valid JSON: {}", "sync base payload is not
  // valid JSON: {}" and "sync identity payload is not valid JSON: {}"; a sealed base opened without key fails with
  // "this record is encrypted and the vault is locked", one without nonce with "encrypted record has no nonce".
  [[nodiscard]] Result<store::SyncPeerRow> sync_peer_record(const ItemId& peer,
                                                            const sync::state::PeerRecord& record) const;
  [[nodiscard]] Result<sync::state::PeerRecord> decode_sync_peer(const store::SyncPeerRow& row) const;
  [[nodiscard]] Result<store::SyncBaseRow> sync_base_record(const ItemId& note, const ItemId& peer,
                                                            const sync::state::BaseRecord& record) const;
  [[nodiscard]] Result<sync::state::BaseRecord> decode_sync_base(const store::SyncBaseRow& row) const;
  [[nodiscard]] Result<store::SyncIdentityRow> sync_identity_record(const sync::state::IdentityRecord& record) const;
  [[nodiscard]] Result<sync::state::IdentityRecord> decode_sync_identity(const store::SyncIdentityRow& row) const;

  // A note's view state (bytes encoded by the caller), sealed as part 6 under the note id, and opened back.
  [[nodiscard]] Result<store::ViewStateRow> view_state_record(const ItemId& note,
                                                              std::span<const std::uint8_t> state) const;
  [[nodiscard]] Result<SecretBuffer> decode_view_state(const store::ViewStateRow& row) const;

 private:
  Vault(VaultHeader header, store::SqliteStore store, std::optional<crypto::VaultKey> key)
      : header_(std::move(header)), store_(std::move(store)), key_(std::move(key)) {}

  [[nodiscard]] static Result<Vault> create_vault(const std::filesystem::path& path, const SecretString* passphrase,
                                                  std::optional<std::string_view> tier,
                                                  std::optional<std::span<const std::uint8_t>> addressing_key);
  // Refuses writes of an encrypted vault that holds no key.
  [[nodiscard]] Status check_writable() const;

  VaultHeader header_;
  store::SqliteStore store_;
  std::optional<crypto::VaultKey> key_;
  NoteIndex note_index_;
};

// The text with which an encrypted vault without key refuses writes.
inline constexpr std::string_view kNoKeyForWrite =
    "this vault is encrypted and its key is not loaded; open it again with its passphrase before writing";

}  // namespace korvalune::vault
