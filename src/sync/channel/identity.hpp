// The device key file "device.keys" in the data folder: this device's static X25519 secret, and the port it last
// listened on, for every vault it syncs.
//
//   file     {"v":1,"entries":[entry,...]}                              compact JSON, at most one entry per vault
//   entry    {"kind":"plain","vault":"<32 hex>","secret":[32 numbers],"port":N|null}       a plaintext vault
//            {"kind":"sealed","nonce":[24 numbers],"sealed":[numbers]}                     an encrypted vault
//   sealed   XChaCha20-Poly1305 of {"secret":[32 numbers],"port":N|null} under the vault key, bound to the vault id,
//            record id 16 x 0x02 and part 5; it opens only under its own vault's key, so it names no vault
// Readers skip unknown keys, refuse a key given twice and a missing required one ("port" may be missing). A vault
// finds its entry as the first sealed entry that opens under its key (encrypted) or the first plain entry with its id.
// The file changes only by a rename: a temporary "device.keys.tmp" is created owner-only (refusing a link), written,
// synced and renamed over the file, then the folder is synced; a failed write removes the temporary file. A file
// that does not read as this layout is never written over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"
#include "secret.hpp"
#include "sync/channel/session.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::identity {

struct Contents {
  SecretBuffer secret;
  std::optional<std::uint16_t> port;
};

struct Entry {
  enum class Kind { Plain, Sealed };
  Kind kind = Kind::Plain;
  std::string vault;   // Plain: the vault id in hex
  Contents contents;   // Plain
  Bytes nonce;         // Sealed
  Bytes sealed;        // Sealed
};

struct Entries {
  std::uint32_t v = 0;
  std::vector<Entry> entries;
};

inline constexpr std::string_view kNoIdentityForVault = "This device has no sync identity for this vault yet";

// Two lower-case hex digits per byte.
[[nodiscard]] std::string hex(std::span<const std::uint8_t> bytes);
// A peer's static key from its 64 hex digits (either case).
[[nodiscard]] Result<session::Key32> key_from_hex(std::string_view text);

// Where the sync service keeps this device's secret for the open vault.
class DeviceKeyStore {
 public:
  virtual ~DeviceKeyStore() = default;
  // The vault's 32-byte secret, or none when the file has no entry for it.
  [[nodiscard]] virtual Result<std::optional<SecretBuffer>> load() = 0;
  // Stores a secret, keeping the saved port.
  [[nodiscard]] virtual Status store(std::span<const std::uint8_t> secret) = 0;
  [[nodiscard]] virtual Status clear() = 0;
};

// The device key file, used while the caller holds the open vault.
class DeviceKeyFile final : public DeviceKeyStore {
 public:
  DeviceKeyFile(std::filesystem::path path, const vault::Vault& vault) : path_(std::move(path)), vault_(vault) {}
  // "device.keys" in the folder of the configuration file ("." when it has none).
  [[nodiscard]] static std::filesystem::path beside_config(const std::filesystem::path& config_file);

  [[nodiscard]] Result<std::optional<SecretBuffer>> load() override;
  [[nodiscard]] Status store(std::span<const std::uint8_t> secret) override;
  [[nodiscard]] Status clear() override;

  [[nodiscard]] Result<std::optional<Contents>> my_contents();
  [[nodiscard]] Status remember_port(std::uint16_t port);
  [[nodiscard]] Status put(const Contents& contents);
  [[nodiscard]] std::optional<std::size_t> mine(const Entries& entries) const;

  [[nodiscard]] static Result<Entries> read(const std::filesystem::path& path);
  [[nodiscard]] static Status write(const std::filesystem::path& path, const Entries& entries);

 private:
  std::filesystem::path path_;
  const vault::Vault& vault_;
};

struct KeyPair {
  SecretBuffer secret;
  session::Key32 public_key{};
  bool created = false;
};

// The vault's key pair from the store, or a new one that is stored first.
[[nodiscard]] Result<KeyPair> load_or_create(DeviceKeyStore& store);

}  // namespace korvalune::sync::identity
