// The whole vault file as text, for the page: export and import of vault bytes.
//
// Transfer form: standard Base64 (RFC 4648, alphabet A-Z a-z 0-9 + /, "=" padding to a multiple of four), decoded
// strictly: the padding must be there, no white space or line break is accepted, and the unused low bits of the
// last symbol must be zero. Both directions carry at most 536,870,912 bytes (512 MiB) of file content; a file of
// exactly that size passes.
//
// An imported file goes to data folder / "imports" under the first free name of
//   "{stem}.vault", "{stem} (2).vault" … "{stem} (999).vault", then "{stem}-{milliseconds since the epoch}.vault"
// where the stem is the sanitised suggested name, or "Imported vault" when none is given. A name counts as taken
// when anything (a dangling link included) has it. The imported file then becomes the current vault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app_state/app_state.hpp"
#include "result.hpp"

namespace korvalune::db {

inline constexpr std::uint64_t kVaultBytesLimit = 536'870'912;

// `export_vault_bytes`: the current file, byte for byte, as Base64 ("Vault file is too large ({} MiB); the limit is
// {} MiB" past the limit). Reads the file on disk, whether or not the vault is open or locked, and never while a
// vault operation writes to it; refused with the sync-running text while a sync run has the vault on loan.
[[nodiscard]] Result<std::string> export_vault_bytes(AppState& state);

// `import_vault_bytes`: stores the decoded bytes as a new file in the import folder and switches to it (no
// passphrase: an encrypted vault answers "ENCRYPTED" and stays current and Locked). Malformed Base64 or bytes past
// the limit write nothing.
[[nodiscard]] Result<std::string> import_vault_bytes(AppState& state, std::string_view text,
                                                     const std::optional<std::string>& suggested_name);

// The same with another size limit, for tests.
[[nodiscard]] Result<std::string> export_vault_bytes(AppState& state, std::uint64_t limit);
[[nodiscard]] Result<std::string> import_vault_bytes(AppState& state, std::string_view text,
                                                     const std::optional<std::string>& suggested_name,
                                                     std::uint64_t limit);

}  // namespace korvalune::db
