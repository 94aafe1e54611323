/*
 * Turns the page's text arguments into ids and bytes, then runs the image work through
 * db::with_vault. Input that does not parse returns before the vault is asked for, and errors from
 * the image functions go back unchanged.
 */
#include "blobs/commands.hpp"

#include "base64.hpp"
#include "blobs/base64_errors.hpp"
#include "blobs/sweep.hpp"
#include "db/lock.hpp"
#include "secret.hpp"

namespace korvalune::blobs {

using vault::model::from_hex;

namespace {

// Decoded image bytes are wiped when released.
struct WipedBytes {
  Bytes bytes;
  ~WipedBytes() { secure_wipe(bytes.data(), bytes.size()); }
};

}  // namespace

Result<std::string> save_image_blob(AppState& state, const std::string& note_id, const std::string& bytes_base64,
                                    const std::string& mime) {
  auto note = from_hex(note_id);
  if (!note) return fail(std::move(note.error()));
  auto decoded = base64::decode(bytes_base64);
  // The decoder's error is one fixed text, so the input is examined again for the exact fault; the
  // fixed text remains the fallback when none is found.
  if (!decoded) return fail(base64_fault(bytes_base64).value_or(std::move(decoded.error())));
  // From here the wipe runs on every way out, a failed store included.
  WipedBytes image{std::move(*decoded)};
  return db::with_vault(state, [&](vault::Vault& vault) { return store_image(vault, *note, image.bytes, mime); });
}

Result<ImageBlob> get_image_blob(AppState& state, const std::string& id) {
  auto blob = from_hex(id);
  if (!blob) return fail(std::move(blob.error()));
  return db::with_vault(state, [&](vault::Vault& vault) { return load_image(vault, *blob); });
}

Result<std::int64_t> gc_note_blobs(AppState& state, const std::string& history_id) {
  (void)history_id;  // the sweep covers the whole vault
  // The return type is spelled out because the error and the count are returned as different
  // types.
  return db::with_vault(state, [](vault::Vault& vault) -> Result<std::int64_t> {
    auto deleted = gc_all_blobs(vault);
    if (!deleted) return fail(std::move(deleted.error()));
    return static_cast<std::int64_t>(*deleted);
  });
}

}  // namespace korvalune::blobs
