// The "Vault Details" note that a newly created vault receives: when and on which machine it was made, and four
// short paragraphs of orientation. After seeding it is an ordinary note that nothing refers to.
//
// Body: five paragraphs joined by a blank line ("\n\n"), no line feed at the end. The first reads
// "Created {YYYY-MM-DD}, on {host name}." ("this device" when the host name cannot be read as UTF-8 text); the other
// four are fixed (em dashes U+2014, arrows U+2192, straight quotes and apostrophes, "**" pairs for bold). The second
// paragraph says whether the vault is plaintext or encrypted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::vault_details {

inline constexpr std::string_view kTitle = "Vault Details";
inline constexpr std::string_view kUnknownHost = "this device";

// The machine's host name; absent when it cannot be read or is not valid UTF-8.
std::optional<std::string> host_name();

// The note's body for a vault created on `date` on the named host (kUnknownHost when absent).
std::string body(std::string_view date, const std::optional<std::string>& host, bool encrypted);

// Creates the note at the top level with automatic checkpoints on and writes its body, taking no checkpoint. `date`
// is the UTC day "YYYY-MM-DD". Runs before the vault becomes the open vault: takes no lock.
[[nodiscard]] Status seed(vault::Vault& vault, std::string_view date);
// The same with the host name given (absent: kUnknownHost).
[[nodiscard]] Status seed(vault::Vault& vault, std::string_view date, const std::optional<std::string>& host);

}  // namespace korvalune::vault_details
