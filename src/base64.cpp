#include "base64.hpp"

#include <sodium.h>

#include <stdexcept>

namespace korvalune::base64 {

namespace {

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  const std::size_t with_nul = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string text(with_nul, '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(with_nul - 1);
  return text;
}

Result<Bytes> decode(std::string_view text) {
  ensure_sodium();
  // libsodium's original variant requires the padding and refuses non-zero trailing bits; with no characters to
  // ignore and no end pointer, every character must belong to the encoding.
  if (text.size() % 4 != 0) return fail(std::string(kInvalidText));
  Bytes bytes(text.size() / 4 * 3);
  if (text.empty()) return bytes;
  std::size_t len = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return fail(std::string(kInvalidText));
  }
  bytes.resize(len);
  return bytes;
}

}  // namespace korvalune::base64
