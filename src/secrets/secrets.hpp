// Secret references and the KeePass commands: pairing with KeePass, resolving references to their current values,
// and telling whether a reference resolves. Nothing is kept between calls: the credential text lives with the caller.
//
// Records (keys in this order):
//   KeepassAuthOutcome  {"credential": text, "freshlyPaired": bool}
//   SecretRef           {"entry": text, "field": text} or ["entry", "field"]
//   ResolvedSecret      {"entry": text, "field": text, "value": text|null, "error": text|null}, exactly one of value
//                       and error a text
// The field "login" names the entry's login, "password" its password (exactly, lower case); any other name is the key
// of one of the entry's string fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keepasshttp/client.hpp"
#include "result.hpp"
#include "secret.hpp"

namespace korvalune::secrets {

struct KeepassAuthOutcome {
  SecretString credential;
  bool freshly_paired = false;
};

struct SecretRef {
  std::string entry;
  std::string field;
};

struct ResolvedSecret {
  std::string entry;
  std::string field;
  std::optional<SecretString> value;
  std::optional<std::string> error;
};

// The `refs` argument: a JSON array of SecretRef (raw JSON text of the value).
[[nodiscard]] Result<std::vector<SecretRef>> read_secret_refs(std::string_view json);

// `existing` is trimmed of white space; when it is absent or empty the application pairs anew, otherwise the given
// pairing is tested and nothing new is paired when that fails.
[[nodiscard]] Result<KeepassAuthOutcome> keepass_authenticate(
    const std::optional<SecretString>& existing, const keepasshttp::Endpoint& endpoint = keepasshttp::kServer);

// One get-logins per distinct entry text (exact, case counts), in the order of first appearance; KeePass failures
// go into the results of the references they concern. Only a malformed credential fails the call.
[[nodiscard]] Result<std::vector<ResolvedSecret>> resolve_secrets(
    const SecretString& credential, const std::vector<SecretRef>& refs,
    const keepasshttp::Endpoint& endpoint = keepasshttp::kServer);

[[nodiscard]] Result<bool> validate_secret(const SecretString& credential, std::string_view entry,
                                           std::string_view field,
                                           const keepasshttp::Endpoint& endpoint = keepasshttp::kServer);

// The KeePassHTTP server the page's commands talk to: kServer, unless the end-to-end tests' seam (lib/e2e_commands.hpp)
// moved them to a fake server on another loopback port (0 moves them back). Callable from any thread.
[[nodiscard]] keepasshttp::Endpoint command_endpoint();
void use_test_server_port(std::uint16_t port);

// The answers as JSON text.
[[nodiscard]] std::string to_json_text(const KeepassAuthOutcome& outcome);
[[nodiscard]] std::string to_json_text(const std::vector<ResolvedSecret>& results);

}  // namespace korvalune::secrets
