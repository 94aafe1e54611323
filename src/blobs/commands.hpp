// The page's image commands. Ids and Base64 are checked before the lock "vault" is taken; each command holds that
// lock from its first store access to its end and answers with the no-vault message when no vault is usable.
#pragma once

#include <cstdint>
#include <string>

#include "blobs/image.hpp"
#include "app_state/app_state.hpp"
#include "result.hpp"

namespace korvalune::blobs {

// save_image_blob {noteId, bytesBase64, mime}: the blob id.
[[nodiscard]] Result<std::string> save_image_blob(AppState& state, const std::string& note_id,
                                                  const std::string& bytes_base64, const std::string& mime);
// get_image_blob {id}
[[nodiscard]] Result<ImageBlob> get_image_blob(AppState& state, const std::string& id);
// gc_note_blobs {historyId}: sweeps the whole vault whatever the history id; the number of blobs deleted.
[[nodiscard]] Result<std::int64_t> gc_note_blobs(AppState& state, const std::string& history_id);

}  // namespace korvalune::blobs
