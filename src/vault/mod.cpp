#include "vault/mod.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "file_ops.hpp"
#include "utf8.hpp"

namespace korvalune::vault {

namespace {

constexpr std::string_view kNewerFormat =
    "This vault was written by a newer version of Korvalune (its format is {}, this version reads up to {}). Update "
    "Korvalune to open it. Nothing in the vault has been changed.";

// Fills `out` from the system's random source; the error is the source's own text.
Status random_fill(std::span<std::uint8_t> out) {
  for (std::size_t at = 0; at < out.size();) {
    std::size_t n = std::min<std::size_t>(256, out.size() - at);
    if (getentropy(out.data() + at, n) != 0) {
      return fail(std::system_category().message(errno));
    }
    at += n;
  }
  return {};
}

store::VaultRow row_of(const VaultHeader& header, std::optional<std::string> params_json) {
  store::VaultRow row;
  row.format_version = header.format_version;
  row.vault_id.assign(header.vault_id.begin(), header.vault_id.end());
  row.addressing_key = header.addressing_key;
  row.cipher = header.encrypted ? 1 : 0;
  if (header.kdf_salt) {
    row.kdf_salt = Bytes(header.kdf_salt->begin(), header.kdf_salt->end());
  }
  row.kdf_params = std::move(params_json);
  return row;
}

// Creates `path` readable by its owner only when nothing is there, so that SQLite (which keeps the mode of an
// existing file, and gives its journal the same) never makes a vault file others can read, nor one at a path that
// this cannot create. A regular file already there is left as it is (links followed); anything else is refused.
Status create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return {};
    return fail(std::string(files::kNotRegularFile));
  }
  return fail(std::error_code(err, std::generic_category()).message());
}

// Whether `opened` is the key-check label, byte for byte.
bool is_key_check_label(std::span<const std::uint8_t> opened) {
  return opened.size() == kKeyCheckLabel.size() &&
         std::equal(kKeyCheckLabel.begin(), kKeyCheckLabel.end(), opened.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Opens one sealed value found in the store with `key`; true when it opens (the opened bytes are wiped unread).
bool opens_with(const store::SealedValueRow& row, const crypto::VaultKey& key, const ItemId& vault_id) {
  using Source = store::SealedValueRow::Source;
  if (!row.nonce) return false;
  std::uint8_t part = crypto::kPartMeta;
  ItemId record = row.record.value_or(ItemId{});
  switch (row.source) {
    case Source::item_meta:
      part = crypto::kPartMeta;
      break;
    case Source::sync_identity:
      part = crypto::kPartSyncRecord;
      record = crypto::kSyncIdentityRecordId;
      break;
    case Source::sync_peer:
      part = crypto::kPartSyncRecord;
      break;
    case Source::sync_base:
      part = crypto::kPartSyncBase;
      break;
    case Source::view_state:
      part = crypto::kPartViewState;
      break;
  }
  return crypto::open_paired(row.sealed, *row.nonce, key, vault_id, record, row.peer, part).has_value();
}

// The stored key check of a vault made with a key: the key-check label sealed under it (part 4, record id
// 16 x 0x01, like a key check that travels to a joining device).
Result<store::KeyCheckRow> key_check_row(const crypto::VaultKey& key, const ItemId& vault_id) {
  auto sealed = crypto::seal_paired(text_bytes(kKeyCheckLabel), key, vault_id, crypto::kKeyCheckRecordId,
                                    std::nullopt, crypto::kPartKeyCheck);
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  return store::KeyCheckRow{Bytes(sealed->nonce.begin(), sealed->nonce.end()), std::move(sealed->bytes)};
}

}  // namespace

std::string not_a_vault(const std::filesystem::path& path) {
  std::filesystem::path name = path.filename();
  const std::string& text = name.empty() ? path.native() : name.native();
  return fmt::format("{} is not a Korvalune vault.", utf8::lossy(text));
}

Result<std::optional<VaultHeader>> read_header(store::ConnectionStore& store) {
  auto row = store.read_vault_row();
  if (!row || !*row) {
    return std::optional<VaultHeader>{};  // no table, no row or an odd column: no vault here
  }
  const store::VaultRow& r = **row;
  if (r.vault_id.size() != 16) {
    return fail("vault id is not 16 bytes");
  }
  VaultHeader header;
  header.format_version = r.format_version;
  std::copy(r.vault_id.begin(), r.vault_id.end(), header.vault_id.begin());
  header.addressing_key = r.addressing_key;
  header.encrypted = r.cipher != 0;
  if (r.kdf_salt) {
    if (r.kdf_salt->size() != crypto::kSaltLen) {
      return fail("vault salt is not 16 bytes");
    }
    crypto::Salt salt;
    std::copy(r.kdf_salt->begin(), r.kdf_salt->end(), salt.begin());
    header.kdf_salt = salt;
  }
  if (r.kdf_params) {
    auto params = crypto::kdf_params_from_json(*r.kdf_params);
    if (!params) {
      return fail(std::move(params.error()));
    }
    header.kdf_params = *params;
  }
  return std::optional<VaultHeader>(std::move(header));
}

Status verify_key(store::SqliteStore& store, const VaultHeader& header, const crypto::VaultKey& key) {
  // The stored key check when the vault has one; else the first sealed value the store finds.
  auto check = store.stored_key_check();
  if (!check) {
    return fail(std::move(check.error()));
  }
  if (*check) {
    if (!(*check)->nonce) {
      return fail(std::string(kEncrypted));
    }
    auto opened = crypto::open_paired((*check)->sealed, *(*check)->nonce, key, header.vault_id,
                                      crypto::kKeyCheckRecordId, std::nullopt, crypto::kPartKeyCheck);
    if (!opened || !is_key_check_label(opened->span())) {
      return fail(std::string(kEncrypted));
    }
    return {};
  }
  auto found = store.first_sealed_value();
  if (!found) {
    return fail(std::move(found.error()));
  }
  if (*found && !opens_with(**found, key, header.vault_id)) {
    return fail(std::string(kEncrypted));
  }
  return {};  // the sealed value opened, or there is none at all
}

Result<bool> passphrase_matches(const VaultHeader& header, const SecretString& passphrase, const KeyCheck& check) {
  if (!header.kdf_salt || !header.kdf_params) {
    return fail("that vault's header carries no key derivation parameters");
  }
  auto key = crypto::derive_key(passphrase, *header.kdf_salt, *header.kdf_params);
  if (!key) {
    return fail(std::move(key.error()));
  }
  auto opened = crypto::open_paired(check.bytes, check.nonce, *key, header.vault_id, crypto::kKeyCheckRecordId,
                                    std::nullopt, crypto::kPartKeyCheck);
  if (!opened) {
    return false;
  }
  return is_key_check_label(opened->span());
}

Result<Vault> Vault::open(const std::filesystem::path& path, const SecretString* passphrase) {
  // Look first, creating nothing and adding no table: a file that is not a vault, or one of a newer format, is left
  // as it is. (A transaction that a crash cut off is rolled back by SQLite on this first read, as any reader must.)
  {
    auto look = store::SqliteStore::open_existing(path.string());
    if (!look) {
      return fail(not_a_vault(path));
    }
    auto header = read_header(*look);
    if (!header) {
      return fail(std::move(header.error()));
    }
    if (!*header) {
      return fail(not_a_vault(path));
    }
    if ((*header)->format_version > kFormatVersion) {
      return fail(fmt::format(fmt::runtime(kNewerFormat), (*header)->format_version, kFormatVersion));
    }
  }
  auto store = store::SqliteStore::open(path.string());
  if (!store) {
    return fail(not_a_vault(path));
  }
  auto found = read_header(*store);
  if (!found) {
    return fail(std::move(found.error()));
  }
  if (!*found) {
    return fail(not_a_vault(path));
  }
  VaultHeader header = std::move(**found);
  if (header.format_version > kFormatVersion) {
    return fail(fmt::format(fmt::runtime(kNewerFormat), header.format_version, kFormatVersion));
  }
  if (!header.encrypted) {
    return Vault(std::move(header), std::move(*store), std::nullopt);
  }
  if (passphrase == nullptr) {
    return fail(std::string(kEncrypted));
  }
  if (!header.kdf_salt) {
    return fail("vault is encrypted but has no salt");
  }
  if (!header.kdf_params) {
    return fail("vault is encrypted but has no KDF parameters");
  }
  auto key = crypto::derive_key(*passphrase, *header.kdf_salt, *header.kdf_params);
  if (!key) {
    return fail(std::move(key.error()));
  }
  if (auto verified = verify_key(*store, header, *key); !verified) {
    return fail(std::move(verified.error()));  // the derived key is wiped on return
  }
  return Vault(std::move(header), std::move(*store), std::move(*key));
}

Result<Vault> Vault::create(const std::filesystem::path& path, const SecretString* passphrase,
                            std::optional<std::string_view> tier) {
  return create_vault(path, passphrase, tier, std::nullopt);
}

Result<Vault> Vault::create_with_addressing_key(const std::filesystem::path& path, const SecretString* passphrase,
                                                std::optional<std::string_view> tier,
                                                std::span<const std::uint8_t> addressing_key) {
  return create_vault(path, passphrase, tier, addressing_key);
}

Result<Vault> Vault::create_vault(const std::filesystem::path& path, const SecretString* passphrase,
                                  std::optional<std::string_view> tier,
                                  std::optional<std::span<const std::uint8_t>> addressing_key) {
  if (auto claimed = create_private_file(path); !claimed) return fail(std::move(claimed.error()));
  auto store = store::SqliteStore::open(path.string());
  if (!store) {
    return fail(std::move(store.error()));
  }
  auto existing = read_header(*store);
  if (!existing || *existing) {
    return fail(fmt::format("there is already a vault at {}", path.string()));
  }
  VaultHeader header;
  header.format_version = kFormatVersion;
  if (auto drawn = random_fill(header.vault_id); !drawn) {
    return fail(fmt::format("failed to generate id: {}", drawn.error()));
  }
  if (addressing_key) {
    header.addressing_key.assign(addressing_key->begin(), addressing_key->end());
  } else {
    header.addressing_key.resize(32);
    if (auto drawn = random_fill(header.addressing_key); !drawn) {
      return fail(fmt::format("failed to generate random bytes: {}", drawn.error()));
    }
  }
  std::optional<crypto::VaultKey> key;
  std::optional<std::string> params_json;
  if (passphrase != nullptr) {
    crypto::Salt salt{};
    if (auto drawn = random_fill(salt); !drawn) {
      return fail(fmt::format("failed to generate random bytes: {}", drawn.error()));
    }
    crypto::KdfParams params = crypto::kdf_params_for_tier(tier);
    auto derived = crypto::derive_key(*passphrase, salt, params);
    if (!derived) {
      return fail(std::move(derived.error()));
    }
    key.emplace(std::move(*derived));
    header.encrypted = true;
    header.kdf_salt = salt;
    header.kdf_params = params;
    params_json = crypto::kdf_params_to_json(params);
  }
  // The header row and, with a key, the key check: together, so that every key a later open derives is tested.
  auto written = store->transaction([&](store::TxHandle& tx) -> Status {
    if (auto inserted = tx.insert_vault_row(row_of(header, std::move(params_json)), model::now_iso8601());
        !inserted) {
      return inserted;
    }
    if (!key) {
      return {};
    }
    auto check = key_check_row(*key, header.vault_id);
    if (!check) {
      return fail(std::move(check.error()));
    }
    return tx.put_stored_key_check(*check);
  });
  if (!written) {
    return fail(std::move(written.error()));  // the key is wiped on return
  }
  return Vault(std::move(header), std::move(*store), std::move(key));
}

Result<bool> Vault::is_empty() {
  for (Kind kind : {Kind::Note, Kind::Snapshot, Kind::Blob, Kind::Tag, Kind::Template}) {
    auto count = store_.count_of_kind(kind);
    if (!count) {
      return fail(std::move(count.error()));
    }
    if (*count > 0) {
      return false;
    }
  }
  return true;
}

Result<std::optional<KeyCheck>> Vault::key_check() const {
  if (!key_) {
    return std::optional<KeyCheck>{};
  }
  auto sealed = crypto::seal_paired(text_bytes(kKeyCheckLabel), *key_, header_.vault_id, crypto::kKeyCheckRecordId,
                                    std::nullopt, crypto::kPartKeyCheck);
  if (!sealed) {
    return fail(std::move(sealed.error()));
  }
  KeyCheck check;
  check.nonce.assign(sealed->nonce.begin(), sealed->nonce.end());
  check.bytes = std::move(sealed->bytes);
  return std::optional<KeyCheck>(std::move(check));
}

Status Vault::adopt_header(const VaultHeader& header) {
  auto empty = is_empty();
  if (!empty) {
    return fail(std::move(empty.error()));
  }
  if (!*empty) {
    return fail(std::string(kHasNotesMessage));
  }
  std::optional<std::string> params_json;
  if (header.kdf_params) {
    params_json = crypto::kdf_params_to_json(*header.kdf_params);
  }
  if (auto updated = store_.update_vault_row(row_of(header, std::move(params_json))); !updated) {
    return fail(fmt::format("failed to adopt the vault header: {}", updated.error()));
  }
  header_ = header;
  key_.reset();
  // This vault's own key check would refuse the adopted header's key.
  if (auto removed = store_.delete_stored_key_check(); !removed) {
    return fail(std::move(removed.error()));
  }
  return store_.clear_sync_state();
}

Result<std::uint64_t> Vault::copy_into(Vault& target) {
  std::vector<store::ItemRecord> rows;
  for (Kind kind : {Kind::Note, Kind::Snapshot, Kind::Blob, Kind::Tag, Kind::Template}) {
    auto headers = store_.headers_of_kind(kind);
    if (!headers) {
      return fail(std::move(headers.error()));
    }
    for (const auto& h : *headers) {
      auto meta = open_part(h.meta, h.meta_nonce, h.enc, h.id, crypto::kPartMeta);
      if (!meta) {
        return fail(std::move(meta.error()));
      }
      auto item_body = body(h.id);
      if (!item_body) {
        return fail(std::move(item_body.error()));
      }
      std::optional<std::span<const std::uint8_t>> body_bytes;
      if (*item_body) {
        body_bytes = (*item_body)->span();
      }
      auto row = target.record_raw(h.id, kind, meta->span(), body_bytes);
      if (!row) {
        return fail(std::move(row.error()));
      }
      rows.push_back(std::move(*row));
    }  // the opened metadata and body are wiped here
  }
  if (auto written = target.store_.put_batch(rows); !written) {
    return fail(std::move(written.error()));
  }
  return static_cast<std::uint64_t>(rows.size());
}

Status Vault::copy_local_state_into(Vault& target) {
  auto tombstones = store_.tombstones_after(0);
  if (!tombstones) {
    return fail(std::move(tombstones.error()));
  }
  auto views = store_.view_states();
  if (!views) {
    return fail(std::move(views.error()));
  }
  std::vector<store::ViewStateRow> resealed;
  for (const auto& row : *views) {  // the stored key check is not among them: the target has its own
    auto opened = decode_view_state(row);
    if (!opened) {
      return fail(std::move(opened.error()));
    }
    auto sealed = target.view_state_record(row.note, opened->span());
    if (!sealed) {
      return fail(std::move(sealed.error()));
    }
    resealed.push_back(std::move(*sealed));
  }  // each opened state is wiped here
  return target.store_.transaction([&](store::TxHandle& tx) -> Status {
    for (const auto& tombstone : *tombstones) {
      if (auto put = tx.put_tombstone(tombstone); !put) {
        return put;
      }
    }
    for (const auto& row : resealed) {
      if (auto put = tx.put_view_state(row); !put) {
        return put;
      }
    }
    return {};
  });
}

Status Vault::check_writable() const {
  if (header_.encrypted && !key_) {
    return fail(std::string(kNoKeyForWrite));
  }
  return {};
}

}  // namespace korvalune::vault
