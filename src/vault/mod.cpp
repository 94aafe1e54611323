#include "vault/mod.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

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

// Opens the first sealed value of the list `rows`, if any: true when one was found and it opened.
struct Probe {
  bool found = false;
  bool opened = false;
};

Probe probe(std::span<const std::uint8_t> sealed, const std::optional<Bytes>& nonce, const crypto::VaultKey& key,
            const ItemId& vault_id, const ItemId& record_id, const std::optional<ItemId>& peer, std::uint8_t part) {
  if (!nonce) {
    return {true, false};
  }
  auto opened = crypto::open_paired(sealed, *nonce, key, vault_id, record_id, peer, part);
  return {true, opened.has_value()};  // the opened bytes are wiped unread
}

Result<Probe> probe_items(store::SqliteStore& store, const ItemId& vault_id, const crypto::VaultKey& key,
                          std::vector<ItemId>& note_ids) {
  for (Kind kind : {Kind::Note, Kind::Tag, Kind::Template, Kind::Snapshot, Kind::Blob}) {
    auto headers = store.headers_of_kind(kind);
    if (!headers) {
      return fail(std::move(headers.error()));
    }
    for (const auto& h : *headers) {
      if (kind == Kind::Note) {
        note_ids.push_back(h.id);
      }
      if (h.enc) {
        return probe(h.meta, h.meta_nonce, key, vault_id, h.id, std::nullopt, crypto::kPartMeta);
      }
    }
  }
  return Probe{};
}

// The sync and view-state rows, for a vault whose items are all plain.
Result<Probe> probe_sync_state(store::SqliteStore& store, const ItemId& vault_id, const crypto::VaultKey& key,
                               const std::vector<ItemId>& note_ids) {
  auto identity = store.sync_identity();
  if (!identity) {
    return fail(std::move(identity.error()));
  }
  if (*identity && (*identity)->enc) {
    return probe((*identity)->payload, (*identity)->nonce, key, vault_id, crypto::kSyncIdentityRecordId,
                 std::nullopt, crypto::kPartSyncRecord);
  }
  auto peers = store.sync_peers();
  if (!peers) {
    return fail(std::move(peers.error()));
  }
  for (const auto& p : *peers) {
    if (p.enc) {
      return probe(p.payload, p.nonce, key, vault_id, p.id, std::nullopt, crypto::kPartSyncRecord);
    }
  }
  for (const auto& p : *peers) {
    auto notes = store.sync_base_notes_for_peer(p.id);
    if (!notes) {
      return fail(std::move(notes.error()));
    }
    for (const auto& note : *notes) {
      auto base = store.sync_base(note, p.id);
      if (!base) {
        return fail(std::move(base.error()));
      }
      if (*base && (*base)->enc) {
        return probe((*base)->payload, (*base)->nonce, key, vault_id, note, p.id, crypto::kPartSyncBase);
      }
    }
  }
  for (const auto& note : note_ids) {
    auto view = store.view_state(note);
    if (!view) {
      return fail(std::move(view.error()));
    }
    if (*view && (*view)->enc) {
      return probe((*view)->payload, (*view)->nonce, key, vault_id, note, std::nullopt, crypto::kPartViewState);
    }
  }
  return Probe{};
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
  std::vector<ItemId> note_ids;
  auto found = probe_items(store, header.vault_id, key, note_ids);
  if (found && !found->found) {
    found = probe_sync_state(store, header.vault_id, key, note_ids);
  }
  if (!found) {
    return fail(std::move(found.error()));
  }
  if (found->found && !found->opened) {
    return fail(std::string(kEncrypted));
  }
  return {};  // the first sealed row opened, or there is none at all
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
  return opened->size() == kKeyCheckLabel.size() &&
         std::equal(kKeyCheckLabel.begin(), kKeyCheckLabel.end(), opened->data(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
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
  if (auto inserted = store->insert_vault_row(row_of(header, std::move(params_json)), model::now_iso8601());
      !inserted) {
    return fail(std::move(inserted.error()));  // the key is wiped on return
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

Status Vault::check_writable() const {
  if (header_.encrypted && !key_) {
    return fail(std::string(kNoKeyForWrite));
  }
  return {};
}

}  // namespace korvalune::vault
