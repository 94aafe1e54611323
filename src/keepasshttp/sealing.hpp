// Sealing of KeePassHTTP values.
//
//   base64   standard alphabet (A-Z a-z 0-9 + /) with "=" padding; encoding always pads; decoding accepts only
//            canonical padding and refuses a last character whose unused bits are not zero
//   nonce    16 fresh bytes from the system's random source per request; its base64 (24 characters) is the
//            request's Nonce text and the 16 bytes are the IV of everything the request seals
//   sealed   base64(AES-256-CBC(key, iv, utf8 bytes | PKCS#7 padding of 1 to 16 bytes))
//   verifier the Nonce text sealed with the pairing key and the nonce as IV (44 characters)
//
// Opening checks, in order: the base64 (decoder texts below), an IV of 16 bytes ("Invalid Length"), a non-empty
// ciphertext of whole blocks whose last n bytes all equal n, 1 <= n <= 16 ("Padding error"), then UTF-8.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"
#include "secret.hpp"

namespace korvalune::keepasshttp {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 16;

inline constexpr std::string_view kInvalidLength = "Invalid Length";
inline constexpr std::string_view kPaddingError = "Padding error";

// Decoder texts: "Invalid symbol {byte}, offset {offset}.", "Invalid input length: {length}",
// "Invalid last symbol {byte}, offset {offset}.", "Invalid padding".
[[nodiscard]] Result<SecretBuffer> decode_b64(std::string_view text);
[[nodiscard]] std::string encode_b64(std::span<const std::uint8_t> bytes);

// That many bytes from the system's secure random source, or the source's own error text.
[[nodiscard]] Result<SecretBuffer> random_bytes(std::size_t count);

[[nodiscard]] Result<std::string> aes_encrypt_b64(std::span<const std::uint8_t> plaintext,
                                                  std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv);
[[nodiscard]] Result<SecretString> aes_decrypt_b64(std::string_view sealed, std::span<const std::uint8_t> key,
                                                   std::span<const std::uint8_t> iv);

struct NonceAndVerifier {
  std::array<std::uint8_t, kNonceSize> nonce{};
  std::string nonce_text;
  std::string verifier;
};

// The Verifier of a given nonce.
[[nodiscard]] Result<NonceAndVerifier> nonce_and_verifier(std::span<const std::uint8_t, kNonceSize> nonce,
                                                          std::span<const std::uint8_t> key);
[[nodiscard]] Result<NonceAndVerifier> fresh_nonce_and_verifier(std::span<const std::uint8_t> key);

// The text of a UTF-8 check of `bytes`, the way it reaches the page: absent when they are well-formed, else
// "invalid utf-8 sequence of {count} bytes from index {index}" or "incomplete utf-8 byte sequence from index {index}".
[[nodiscard]] std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes);

}  // namespace korvalune::keepasshttp
