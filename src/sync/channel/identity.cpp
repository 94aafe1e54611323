// The device key file; its layout and the way it is written are stated in identity.hpp.
#include "sync/channel/identity.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>


#include <fmt/format.h>

#include "db/unique_fd.hpp"
#include "file_ops.hpp"
#include "strict_json.hpp"
#include "vault/crypto.hpp"

namespace korvalune::sync::identity {

namespace {

using strict_json::Field;
using strict_json::Value;

// Far above the keys of every vault one device will ever open.
constexpr std::uint64_t kDeviceKeysFileLimit = 1 << 20;

// Hands the error of a failed result on as the failure of another result type. The error is moved
// out, so call it only on a result that failed, as the last use of it.
template <class T>
std::unexpected<std::string> pass(Result<T>& r) {
  return std::unexpected(std::move(r.error()));
}

// Wipes a text that held a secret as it goes.
struct WipedText {
  std::string text;
  ~WipedText() { secure_wipe(text.data(), text.size()); }
};

// Turns a JSON array of numbers into bytes. One bad element refuses the whole list, and an empty
// array gives an empty list, so callers that need a certain length must check it themselves.
Result<Bytes> byte_list(const Value& v) {
  if (v.type() != strict_json::Type::Array) {
    return fail(strict_json::invalid_type(v, "a sequence"));
  }
  Bytes out;
  out.reserve(v.array().size());
  for (const auto& item : v.array()) {
    // The range is tested before the cast below, which would otherwise wrap 256 to 0. So 256 is
    // refused as an integer out of range, while a string is refused as the wrong type.
    if (item.type() != strict_json::Type::Unsigned || item.unsigned_int() > 255) {
      return fail(item.type() == strict_json::Type::Unsigned || item.type() == strict_json::Type::Signed
                      ? std::string("invalid value: integer, expected u8")
                      : strict_json::invalid_type(item, "u8"));
    }
    out.push_back(static_cast<std::uint8_t>(item.unsigned_int()));
  }
  return out;
}

// Fills `out` from a number list and leaves no copy in the plain vector. The length is not judged
// here: load() is where a secret that is not 32 bytes is refused.
Status secret_into(SecretBuffer& out, const Value& v) {
  auto bytes = byte_list(v);
  if (!bytes) {
    return pass(bytes);
  }
  out = SecretBuffer(*bytes);
  // The wipe has to follow the copy into `out` and come before the vector frees its memory.
  secure_wipe(bytes->data(), bytes->size());
  return {};
}

// An explicit null clears the port. A missing "port" never gets here, so the field then keeps its
// default of none. 65535 is the largest value taken; 65536 fails instead of wrapping to 0.
Status port_into(std::optional<std::uint16_t>& out, const Value& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  auto n = strict_json::get_u32(v);
  if (!n || *n > 65535) {
    return fail(n ? std::string("invalid value: integer, expected u16") : n.error());
  }
  out = static_cast<std::uint16_t>(*n);
  return {};
}

Status read_contents(const Value& object, Contents& c) {
  // The callback gets the position of a field in this table, so the order here and the index test
  // below must change together. The flag marks a required field.
  static constexpr Field kFields[] = {{"secret", true}, {"port", false}};
  auto seen = strict_json::read_fields(object, "struct Contents", kFields, [&](std::size_t i, const Value& v) {
    return i == 0 ? secret_into(c.secret, v) : port_into(c.port, v);
  });
  return seen ? Status{} : pass(seen);
}

Status read_entry(const Value& object, Entry& e) {
  // The tag first, then the fields of its variant.
  const Value* kind = object.find("kind");
  // Only the exact string "sealed" selects this variant; the other cases fall through to the
  // checks below.
  if (object.type() == strict_json::Type::Object && kind && kind->type() == strict_json::Type::String &&
      kind->string() == "sealed") {
    e.kind = Entry::Kind::Sealed;
    static constexpr Field kFields[] = {{"kind", true}, {"nonce", true}, {"sealed", true}};
    auto seen = strict_json::read_fields(object, "struct Entry", kFields, [&](std::size_t i, const Value& v) -> Status {
      // The tag was matched above. It stays in the table so that read_fields knows it as a field
      // of the entry.
      if (i == 0) {
        return {};
      }
      auto bytes = byte_list(v);
      if (!bytes) {
        return pass(bytes);
      }
      (i == 1 ? e.nonce : e.sealed) = std::move(*bytes);
      return {};
    });
    return seen ? Status{} : pass(seen);
  }
  // An entry without a "kind" passes this test on purpose: the plain table below lists the tag as
  // required, so read_fields reports it missing.
  if (kind && !(kind->type() == strict_json::Type::String && kind->string() == "plain")) {
    return fail(strict_json::at("unknown variant, expected `plain` or `sealed`", kind->end()));
  }
  e.kind = Entry::Kind::Plain;
  static constexpr Field kFields[] = {{"kind", true}, {"vault", true}, {"secret", true}, {"port", false}};
  auto seen = strict_json::read_fields(object, "struct Entry", kFields, [&](std::size_t i, const Value& v) -> Status {
    switch (i) {
      case 0: return {};
      case 1: return strict_json::assign(e.vault, strict_json::get_string(v));
      case 2: return secret_into(e.contents.secret, v);
      default: return port_into(e.contents.port, v);
    }
  });
  return seen ? Status{} : pass(seen);
}

// Reads the whole file or nothing: one malformed entry fails the parse, even when it belongs to
// another vault. put() and clear() rely on this, since they write back the full list they read.
Result<Entries> parse_entries(std::string_view text) {
  auto root = strict_json::parse(text);
  if (!root) {
    return pass(root);
  }
  Entries out;
  static constexpr Field kFields[] = {{"v", true}, {"entries", true}};
  auto seen = strict_json::read_fields(*root, "struct Entries", kFields, [&](std::size_t i, const Value& v) -> Status {
    if (i == 0) {
      return strict_json::assign(out.v, strict_json::get_u32(v));
    }
    if (v.type() != strict_json::Type::Array) {
      return fail(strict_json::invalid_type(v, "a sequence"));
    }
    for (const auto& item : v.array()) {
      Entry e;
      if (auto read = read_entry(item, e); !read) {
        return read;
      }
      out.entries.push_back(std::move(e));
    }
    return {};
  });
  if (!seen) {
    return pass(seen);
  }
  return out;
}

// Writes the form that byte_list reads: the bytes 0, 17 and 255 become [0,17,255], and an empty
// span becomes [].
void write_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    out += fmt::format_int(bytes[i]).c_str();
  }
  out.push_back(']');
}

void write_port(std::string& out, const std::optional<std::uint16_t>& port) {
  out += port ? std::string(fmt::format_int(*port).c_str()) : "null";
}

// The JSON that is sealed for an encrypted vault; read_contents takes it apart again. It carries
// neither tag nor vault id, unlike a plain entry in the file.
void write_contents(std::string& out, const Contents& c) {
  out += "{\"secret\":";
  write_bytes(out, c.secret.span());
  out += ",\"port\":";
  write_port(out, c.port);
  out += "}";
}

// Writes every entry of the list, also those of other vaults, with the key names that read_entry
// expects. A name changed on one side only makes the file unreadable to the other.
void write_entries(std::string& out, const Entries& entries) {
  out += fmt::format("{{\"v\":{},\"entries\":[", entries.v);
  for (std::size_t i = 0; i < entries.entries.size(); ++i) {
    const Entry& e = entries.entries[i];
    out += i > 0 ? "," : "";
    if (e.kind == Entry::Kind::Plain) {
      out += "{\"kind\":\"plain\",\"vault\":";
      // The vault text of another entry comes from the file as it stood, so it goes through the
      // JSON string writer and is not pasted between quotes.
      strict_json::write_string(out, e.vault);
      out += ",\"secret\":";
      write_bytes(out, e.contents.secret.span());
      out += ",\"port\":";
      write_port(out, e.contents.port);
      out += "}";
    } else {
      out += "{\"kind\":\"sealed\",\"nonce\":";
      write_bytes(out, e.nonce);
      out += ",\"sealed\":";
      write_bytes(out, e.sealed);
      out += "}";
    }
  }
  out += "]}";
}

// Reads errno as it is now, so call it before another system call can change the value.
std::string errno_now() { return db::errno_text(errno); }

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
  // sodium_bin2hex also writes a closing zero byte and needs room for it: 16 bytes take 33
  // characters here, and pop_back leaves the 32 digits.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

Result<session::Key32> key_from_hex(std::string_view text) {
  // The length is checked first, so the loop below can index both digits of all 32 bytes without
  // going past the end.
  if (text.size() != 64) {
    return fail(fmt::format("a device key should be {} hex characters, got {}", 64, text.size()));
  }
  session::Key32 key{};
  for (std::size_t i = 0; i < 32; ++i) {
    auto digit = [](char c) -> int {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // The first digit is the high half: "a3" gives 10 and 3, so 10 * 16 + 3 = 163. A character
    // that is no hex digit gives -1 and refuses the key.
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return fail("a device key is not valid hex");
    }
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

std::filesystem::path DeviceKeyFile::beside_config(const std::filesystem::path& config_file) {
  const auto folder = config_file.parent_path();
  // A bare file name has an empty parent path, which would not open as a folder, so the current
  // folder stands in.
  return (folder.empty() ? std::filesystem::path(".") : folder) / "device.keys";
}

Result<Entries> DeviceKeyFile::read(const std::filesystem::path& path) {
  WipedText text;
  {
    // Without blocking and within a limit: the data folder is the user's, anything may sit at this name.
    auto read = files::read_regular(path, kDeviceKeysFileLimit);
    if (!read) {
      // No file yet means no vault has an entry, which is a normal start and not an error. Other
      // failures must stay errors: taken for an empty list, they would let put() replace the keys
      // of all vaults.
      if (read.error().code == ENOENT) {
        return Entries{};
      }
      return fail(fmt::format("failed to read device keys: {}", read.error().text));
    }
    text.text = std::move(*read);
  }
  auto entries = parse_entries(text.text);
  if (!entries) {
    return fail(fmt::format("the device keys file is unreadable ({}) \u2014 sync cannot tell which device this is",
                            entries.error()));
  }
  return entries;
}

// Replaces the whole file with `entries`, so the caller passes the full list and not just its own
// entry. The old file stays as it was until the rename, whatever fails before it.
Status DeviceKeyFile::write(const std::filesystem::path& path, const Entries& entries) {
  WipedText text;
  write_entries(text.text, entries);
  auto temp = path;
  // Only the last extension is replaced: "device.keys" becomes "device.keys.tmp". The temporary
  // file thus lies in the same folder, as the rename needs to replace the file in one step.
  temp.replace_extension("keys.tmp");
  ::unlink(temp.c_str());  // a file left by a crash; a link is removed, never followed
  auto failed = [&](std::string_view what) {
    // The reason is taken before the unlink, which may set errno itself.
    const std::string reason = errno_now();
    ::unlink(temp.c_str());
    return fail(fmt::format("{}: {}", what, reason));
  };
  {
    // O_EXCL makes the open fail if the name has come back since the unlink, and the mode keeps
    // the secrets owner-only from the first moment.
    db::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      return failed("failed to write device keys");
    }
    // The umask can take bits away from the mode given to open; this sets exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0) {
      return failed("failed to restrict device key permissions");
    }
    // A write may take only part of the text, so the loop goes on from `done`. An interrupted call
    // is repeated and does not count as a failure.
    for (std::size_t done = 0; done < text.text.size();) {
      const ssize_t n = ::write(fd.get(), text.text.data() + done, text.text.size() - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return failed("failed to write device keys");
      }
      done += static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the rename, or a crash could leave the real name on
    // an incomplete file. close is checked too, as it can report a late write error.
    if (::fsync(fd.get()) != 0 || fd.close() != 0) {
      return failed("failed to write device keys");
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    return failed("failed to move device keys into place");
  }
  auto folder = path.parent_path();
  // Syncing the folder makes the rename itself last through a crash. The new file is already in
  // place by now, so a failure here does not fail the write.
  db::UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) {
    (void)::fsync(dir.get());
  }
  return {};
}

// Finds this vault's entry and returns its index, which holds only until the list changes. A
// sealed entry names no vault, so each one is tried with the vault key; an entry sealed under
// another key fails its authentication and is passed over. Without a key, an encrypted vault
// matches nothing.
std::optional<std::size_t> DeviceKeyFile::mine(const Entries& entries) const {
  const auto& header = vault_.header();
  for (std::size_t i = 0; i < entries.entries.size(); ++i) {
    const Entry& e = entries.entries[i];
    if (header.encrypted) {
      if (e.kind == Entry::Kind::Sealed && vault_.key() &&
          vault::crypto::open_paired(e.sealed, e.nonce, *vault_.key(), header.vault_id,
                                     vault::crypto::kDeviceKeysRecordId, std::nullopt, vault::crypto::kPartDeviceKeys)) {
        return i;
      }
    } else if (e.kind == Entry::Kind::Plain && e.vault == hex(header.vault_id)) {
      return i;
    }
  }
  return std::nullopt;
}

// Three outcomes: an error when the file or the entry cannot be read, an empty optional when the
// vault has no entry, else the contents. Callers must keep the first two apart, as only the second
// allows making a new identity.
Result<std::optional<Contents>> DeviceKeyFile::my_contents() {
  auto entries = read(path_);
  if (!entries) {
    return pass(entries);
  }
  auto index = mine(*entries);
  if (!index) {
    return std::optional<Contents>();
  }
  Entry& e = entries->entries[*index];
  if (e.kind == Entry::Kind::Plain) {
    return std::optional<Contents>(std::move(e.contents));
  }
  // mine() returns a sealed entry only when there is a key; the test guards the dereference below.
  if (!vault_.key()) {
    return fail("the device key would not open");
  }
  // mine() gives back only the index and drops what it opened, so the entry is opened again here.
  auto opened = vault::crypto::open_paired(e.sealed, e.nonce, *vault_.key(), vault_.header().vault_id,
                                           vault::crypto::kDeviceKeysRecordId, std::nullopt,
                                           vault::crypto::kPartDeviceKeys);
  if (!opened) {
    return fail("the device key would not open");
  }
  const std::string_view json(reinterpret_cast<const char*>(opened->data()), opened->size());
  auto root = strict_json::parse(json);
  Contents c;
  Status read_ok = root ? read_contents(*root, c) : pass(root);
  if (!read_ok) {
    return fail(fmt::format("the device key entry is unreadable ({})", read_ok.error()));
  }
  return std::optional<Contents>(std::move(c));
}

// Reads the file, swaps or adds this vault's entry and writes everything back, so other vaults
// keep theirs. A file that cannot be read ends the call before anything is written.
Status DeviceKeyFile::put(const Contents& contents) {
  auto entries = read(path_);
  if (!entries) {
    return pass(entries);
  }
  // A missing file reads as version 0, so the version is set before writing.
  entries->v = 1;
  Entry fresh;
  if (vault_.key()) {
    WipedText json;
    write_contents(json.text, contents);
    // The vault id, record id and part are authenticated with the text. They must equal those in
    // mine() and my_contents(), or the entry would no longer be found or opened.
    auto sealed = vault::crypto::seal_paired(vault::text_bytes(json.text), *vault_.key(), vault_.header().vault_id,
                                             vault::crypto::kDeviceKeysRecordId, std::nullopt,
                                             vault::crypto::kPartDeviceKeys);
    if (!sealed) {
      return pass(sealed);
    }
    // Only the nonce and the sealed bytes are filled in; the clear fields of the entry stay empty.
    fresh.kind = Entry::Kind::Sealed;
    fresh.nonce.assign(sealed->nonce.begin(), sealed->nonce.end());
    fresh.sealed = std::move(sealed->bytes);
  } else {
    fresh.vault = hex(vault_.header().vault_id);
    fresh.contents.secret = contents.secret;
    fresh.contents.port = contents.port;
  }
  // Replacing the found entry in place keeps a second store from adding a duplicate.
  if (auto index = mine(*entries)) {
    entries->entries[*index] = std::move(fresh);
  } else {
    entries->entries.push_back(std::move(fresh));
  }
  return write(path_, *entries);
}

Result<std::optional<SecretBuffer>> DeviceKeyFile::load() {
  auto contents = my_contents();
  if (!contents) {
    return pass(contents);
  }
  if (!*contents) {
    return std::optional<SecretBuffer>();
  }
  // load_or_create hands this buffer to crypto_scalarmult_base, which reads 32 bytes whatever the
  // size.
  if ((*contents)->secret.size() != 32) {
    return fail(fmt::format("the device key has {} bytes, expected 32", (*contents)->secret.size()));
  }
  return std::optional<SecretBuffer>(std::move((*contents)->secret));
}

Status DeviceKeyFile::store(std::span<const std::uint8_t> secret) {
  auto contents = my_contents();
  if (!contents) {
    return pass(contents);
  }
  // put() replaces the whole entry, so the port saved earlier is carried over; a vault without an
  // entry starts with none.
  Contents fresh{SecretBuffer(secret), *contents ? (*contents)->port : std::nullopt};
  return put(fresh);
}

Status DeviceKeyFile::clear() {
  auto entries = read(path_);
  if (!entries) {
    return pass(entries);
  }
  auto index = mine(*entries);
  // Nothing to remove counts as success, and the file is left untouched.
  if (!index) {
    return {};
  }
  entries->entries.erase(entries->entries.begin() + static_cast<std::ptrdiff_t>(*index));
  return write(path_, *entries);
}

Status DeviceKeyFile::remember_port(std::uint16_t port) {
  auto contents = my_contents();
  if (!contents) {
    return pass(contents);
  }
  if (!*contents) {
    // A port is kept only beside a secret; writing one alone would create an entry that load()
    // refuses.
    return fail(std::string(kNoIdentityForVault));
  }
  // An unchanged port saves the rewrite and its syncs. An empty port never equals a number, so the
  // first one is always stored.
  if ((*contents)->port == port) {
    return {};
  }
  (*contents)->port = port;
  return put(**contents);
}

Result<KeyPair> load_or_create(DeviceKeyStore& store) {
  auto loaded = store.load();
  // A failed load must not lead to a new key: the device id is derived from the public key, so
  // peers would see a different device.
  if (!loaded) {
    return pass(loaded);
  }
  KeyPair pair;
  if (*loaded) {
    pair.secret = std::move(**loaded);
  } else {
    pair.secret = SecretBuffer(32);
    randombytes_buf(pair.secret.data(), pair.secret.size());
    // The secret is stored before it is used. If that fails no pair is returned, so the device
    // never shows an identity it would lose on restart.
    if (auto stored = store.store(pair.secret.span()); !stored) {
      return pass(stored);
    }
    pair.created = true;
  }
  // The public key is computed from the secret each time, so the file needs to hold only the
  // secret.
  crypto_scalarmult_base(pair.public_key.data(), pair.secret.data());
  return pair;
}

}  // namespace korvalune::sync::identity
