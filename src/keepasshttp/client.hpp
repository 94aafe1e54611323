// The KeePassHTTP exchanges: pairing (associate), testing a pairing (test-associate) and fetching logins
// (get-logins). Each is one JSON request POSTed to the server (keepasshttp/transport.hpp) and one JSON reply.
//
// Requests are compact JSON objects with exactly these keys in this order, every value a JSON string:
//   associate       {"RequestType":"associate","Key":K,"Nonce":N,"Verifier":V}
//   test-associate  {"RequestType":"test-associate","Id":I,"Nonce":N,"Verifier":V}
//   get-logins      {"RequestType":"get-logins","SortSelection":"true","TriggerUnlock":"true","Id":I,"Nonce":N,
//                    "Verifier":V,"Url":U,"SubmitUrl":U}
// K is the base64 of the new 32-byte key, N the request's Nonce text, V its Verifier (keepasshttp/sealing.hpp), U the
// entry reference sealed with the request's nonce as IV.
//
// Replies are JSON objects read by exact key: Success (boolean, required), Error (string), Id (string, associate),
// Nonce and Verifier (strings, needed when Success is true), Entries (get-logins: a list of {Name, Login, Password,
// StringFields: [{Key, Value}]}, every text sealed with the reply's own nonce). Other keys are ignored; a listed key
// given twice, a wrong type or a missing Success make the reply unexpected. The HTTP status is not looked at. A reply
// with Success true is used only after its Verifier, opened with the reply's nonce, proves the pairing key.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keepasshttp/sealing.hpp"
#include "keepasshttp/transport.hpp"
#include "result.hpp"
#include "secret.hpp"

namespace korvalune::keepasshttp {

inline constexpr std::string_view kMalformedCredential = "Malformed KeePass credential";
inline constexpr std::string_view kPairingDeclined = "KeePass declined the pairing request";
inline constexpr std::string_view kNoIdAfterAssociate = "KeePassHttp did not return an Id after a successful associate";
inline constexpr std::string_view kCredentialRejected = "KeePass rejected this credential";
inline constexpr std::string_view kGetLoginsFailed = "KeePassHttp reported failure for get-logins";
inline constexpr std::string_view kNoNonceToDecrypt = "get-logins response had no Nonce to decrypt with";
inline constexpr std::string_view kReplyNotVerified = "KeePass's reply could not be verified with this pairing's key";

// One pairing with KeePass: the Id that KeePass assigned and the 32-byte key.
struct KeepassHttpSession {
  std::string id;
  SecretBuffer key;

  // The credential text "{id}:{base64 of the key}": the only form in which a pairing leaves the backend. Split at the
  // first colon; the Id must not be empty and the rest must be canonical base64 of exactly 32 bytes; nothing is
  // trimmed. Any fault: kMalformedCredential.
  [[nodiscard]] static Result<KeepassHttpSession> from_credential_string(std::string_view text);
  [[nodiscard]] SecretString credential_string() const;
};

struct SecretField {
  SecretString key;
  SecretString value;
};

// One decrypted login; entries and their fields keep the reply's order.
struct SecretEntry {
  SecretString name;
  SecretString login;
  SecretString password;
  std::vector<SecretField> string_fields;
};

[[nodiscard]] Result<KeepassHttpSession> associate(const Endpoint& endpoint = kServer);
[[nodiscard]] Status test_associate(const KeepassHttpSession& session, const Endpoint& endpoint = kServer);
[[nodiscard]] Result<std::vector<SecretEntry>> get_logins(const KeepassHttpSession& session, std::string_view entry_ref,
                                                          const Endpoint& endpoint = kServer);

// The request bodies for a given nonce, byte for byte as they are sent.
using Nonce = std::span<const std::uint8_t, kNonceSize>;
[[nodiscard]] Result<SecretString> associate_request(std::span<const std::uint8_t> new_key, Nonce nonce);
[[nodiscard]] Result<std::string> test_associate_request(const KeepassHttpSession& session, Nonce nonce);
[[nodiscard]] Result<std::string> get_logins_request(const KeepassHttpSession& session, std::string_view entry_ref,
                                                     Nonce nonce);

}  // namespace korvalune::keepasshttp
