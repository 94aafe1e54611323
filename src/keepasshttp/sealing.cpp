/*
 * Seals and opens protocol values: strict base64, AES-256-CBC with PKCS#7 padding, random nonces
 * and a UTF-8 check. Sealing pads the plaintext, runs cbc() and encodes the result; opening
 * reverses this and stops at the first check that fails. cbc() works on whole blocks and relies on
 * its callers for key and IV lengths, padding and output room. Decoding splits its input in two:
 * decode_b64() handles the quads that cannot hold padding, and decode_suffix() finishes the rest
 * in the same buffer.
 */
#include "keepasshttp/sealing.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base64.hpp"

namespace korvalune::keepasshttp {

namespace {

constexpr std::size_t kBlock = 16;
// Marks bytes outside the alphabet; real symbol values run from 0 to 63, so the two cannot
// collide.
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

// Maps each possible byte to its 6-bit value: 'A' to 0, 'a' to 26, '0' to 52, '/' to 63. With 256
// slots, an unsigned byte can index it without a range check. '=' stays invalid, so padding needs
// its own handling.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kDecode = make_decode_table();

// The byte is printed as a number, so a stray '=' at offset 5 reads "Invalid symbol 61, offset 5."
std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

// The last quad (or the one to four characters after the last whole quad that is not the last): where padding may
// stand. Appends its bytes to `out`.
Status decode_suffix(std::string_view text, std::size_t start, SecretBuffer& out, std::size_t& written) {
  // Zero-filled, so symbols that are absent add nothing to `packed` below.
  std::array<std::uint8_t, 4> morsels{};
  std::size_t count = 0;
  std::size_t padding = 0;
  std::size_t first_padding = 0;
  unsigned char last_symbol = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b == kPad) {
      // Padding may only follow two or three symbols of a quad.
      if (i - start < 2) return fail(invalid_symbol(i, b));
      if (padding == 0) first_padding = i;
      ++padding;
      continue;
    }
    // A symbol after padding: the first padding character is the fault.
    if (padding > 0) return fail(invalid_symbol(first_padding, kPad));
    if (kDecode[b] == kInvalid) return fail(invalid_symbol(i, b));
    last_symbol = b;
    morsels[count++] = kDecode[b];
  }
  // One symbol holds 6 bits, too few for a byte: "AAAAA" fails here with length 5. Empty text is
  // let through as an empty result.
  if (!text.empty() && count < 2) return fail(fmt::format("Invalid input length: {}", start + count));
  // Symbols and padding together must fill the quad: "QQ" and "QQ=" are refused, "QQ==" passes.
  if ((padding + count) % 4 != 0) return fail(std::string("Invalid padding"));
  if (count == 0) return {};

  // Two symbols give 1 byte, three give 2 and four give 3.
  const std::size_t bytes = count * 6 / 8;
  // Packs the symbols from the top bit down, so the first output byte is always bits 31 to 24.
  const std::uint32_t packed = (std::uint32_t{morsels[0]} << 26) | (std::uint32_t{morsels[1]} << 20) |
                               (std::uint32_t{morsels[2]} << 14) | (std::uint32_t{morsels[3]} << 8);
  // Masks the bits below the last whole byte. "QQ==" packs to 0x41000000 and yields 0x41; "QR=="
  // packs to 0x41100000, whose leftover bit is refused, so one byte has just one accepted
  // spelling.
  const std::uint32_t unused = ~std::uint32_t{0} >> (bytes * 8);
  if ((packed & unused) != 0) {
    return fail(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, start + count - 1));
  }
  for (std::size_t k = 0; k < bytes; ++k) {
    out[written++] = static_cast<std::uint8_t>(packed >> (24 - 8 * k));
  }
  return {};
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// AES-256-CBC over whole blocks, without OpenSSL's own padding (the caller pads and checks it).
Status cbc(bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
           std::span<const std::uint8_t> in, std::uint8_t* out) {
  // Owned from here on, so the context is freed on the failure path too.
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  // The steps run in order and stop at the first failure. OpenSSL reads 32 key bytes and 16 IV
  // bytes through bare pointers, so the callers must have checked both lengths.
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), out, &len, in.data(), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out + len, &tail) != 1) {
    return fail(std::string("AES-256-CBC failed"));
  }
  return {};
}

}  // namespace

Result<SecretBuffer> decode_b64(std::string_view text) {
  const std::size_t rem = text.size() % 4;
  // A lone last character that cannot belong to the encoding is reported before anything else.
  if (rem == 1) {
    // "AAAA!" is reported as symbol 33 at offset 4. If the last character is a valid symbol or
    // '=', the later checks decide.
    auto last = static_cast<unsigned char>(text.back());
    if (last != kPad && kDecode[last] == kInvalid) return fail(invalid_symbol(text.size() - 1, last));
  }
  // Whole quads before the last one cannot hold padding.
  std::size_t body = text.size() - rem;
  // A complete last quad may hold padding, so it is left to decode_suffix(): 8 characters give a
  // body of 4, and 6 characters also give 4 with 2 left over.
  if (rem == 0 && body >= 4) body -= 4;

  // An upper bound that needs no regrowth: 44 characters reserve 36 bytes, and the resize at the
  // end trims them to 32 for a key.
  SecretBuffer out(text.size() / 4 * 3 + 3);
  std::size_t written = 0;
  for (std::size_t q = 0; q < body; q += 4) {
    std::uint32_t packed = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      auto b = static_cast<unsigned char>(text[q + k]);
      if (kDecode[b] == kInvalid) return fail(invalid_symbol(q + k, b));
      // Four 6-bit values make 24 bits, written as three bytes: "TWFu" becomes 0x4D 0x61 0x6E.
      packed = (packed << 6) | kDecode[b];
    }
    out[written++] = static_cast<std::uint8_t>(packed >> 16);
    out[written++] = static_cast<std::uint8_t>(packed >> 8);
    out[written++] = static_cast<std::uint8_t>(packed);
  }
  if (auto tail = decode_suffix(text, body, out, written); !tail) return fail(std::move(tail.error()));
  out.resize(written);
  return out;
}

std::string encode_b64(std::span<const std::uint8_t> bytes) { return base64::encode(bytes); }

// getrandom() may return fewer bytes than asked or be interrupted by a signal, so the loop
// continues from `filled` until the buffer is full. A count of 0 returns an empty buffer without a
// call.
Result<SecretBuffer> random_bytes(std::size_t count) {
  SecretBuffer out(count);
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("random source failed: {}", std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

Result<std::string> aes_encrypt_b64(std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> iv) {
  if (key.size() != kKeySize || iv.size() != kNonceSize) return fail(std::string(kInvalidLength));
  // Between 1 and 16, never 0: 24 bytes get 8 more, while 16 bytes get a full extra block. Opening
  // can therefore always read the pad length from the last byte.
  const std::size_t pad = kBlock - plaintext.size() % kBlock;
  SecretBuffer padded(plaintext.size() + pad);
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!plaintext.empty()) std::memcpy(padded.data(), plaintext.data(), plaintext.size());
  std::memset(padded.data() + plaintext.size(), static_cast<int>(pad), pad);
  Bytes sealed(padded.size() + kBlock);
  if (auto done = cbc(true, key, iv, padded.span(), sealed.data()); !done) return fail(std::move(done.error()));
  // Drops the spare block given to cbc(). A 24-byte Nonce text thus ends as 32 bytes, or 44
  // characters of base64.
  sealed.resize(padded.size());
  return encode_b64(sealed);
}

Result<SecretString> aes_decrypt_b64(std::string_view sealed, std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> iv) {
  auto cipher = decode_b64(sealed);
  if (!cipher) return fail(std::move(cipher.error()));
  if (key.size() != kKeySize || iv.size() != kNonceSize) return fail(std::string(kInvalidLength));
  // Also protects the read of the last byte below, which needs at least one block.
  if (cipher->empty() || cipher->size() % kBlock != 0) return fail(std::string(kPaddingError));

  SecretBuffer plain(cipher->size() + kBlock);
  if (auto done = cbc(false, key, iv, cipher->span(), plain.data()); !done) return fail(std::move(done.error()));
  const std::uint8_t pad = plain[cipher->size() - 1];
  bool padded = pad >= 1 && pad <= kBlock;
  // Stops at the first byte that differs. `pad` is at most 16 and there is at least one block, so
  // the index stays inside the buffer.
  for (std::size_t i = 0; padded && i < pad; ++i) {
    padded = plain[cipher->size() - 1 - i] == pad;
  }
  if (!padded) return fail(std::string(kPaddingError));
  plain.resize(cipher->size() - pad);
  // CBC does not itself detect a wrong key; garbage that happens to end in valid padding can still
  // be caught here.
  if (auto bad = utf8_error(plain.span())) return fail(std::move(*bad));
  return SecretString(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
}

Result<NonceAndVerifier> nonce_and_verifier(std::span<const std::uint8_t, kNonceSize> nonce,
                                            std::span<const std::uint8_t> key) {
  NonceAndVerifier out;
  std::copy(nonce.begin(), nonce.end(), out.nonce.begin());
  // The Verifier seals this 24-character text, not the raw 16 bytes, while the raw bytes serve as
  // IV. check_reply() relies on the same rule for replies.
  out.nonce_text = encode_b64(out.nonce);
  auto verifier = aes_encrypt_b64(
      std::span(reinterpret_cast<const std::uint8_t*>(out.nonce_text.data()), out.nonce_text.size()), key, out.nonce);
  if (!verifier) return fail(std::move(verifier.error()));
  out.verifier = std::move(*verifier);
  return out;
}

Result<NonceAndVerifier> fresh_nonce_and_verifier(std::span<const std::uint8_t> key) {
  auto nonce = random_bytes(kNonceSize);
  if (!nonce) return fail(std::move(nonce.error()));
  return nonce_and_verifier(std::span<const std::uint8_t, kNonceSize>(nonce->data(), kNonceSize), key);
}

std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    // Width 0 covers bytes that cannot start a sequence: continuation bytes, 0xC0 and 0xC1, and
    // everything above 0xF4.
    const std::size_t width = first >= 0xC2 && first <= 0xDF   ? 2
                              : first >= 0xE0 && first <= 0xEF ? 3
                              : first >= 0xF0 && first <= 0xF4 ? 4
                                                               : 0;
    auto invalid = [start](std::size_t count) {
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", count, start);
    };
    auto incomplete = [start] { return fmt::format("incomplete utf-8 byte sequence from index {}", start); };
    auto continuation = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
    if (width == 0) return invalid(1);
    if (i + 1 >= n) return incomplete();
    const std::uint8_t second = bytes[i + 1];
    // The second byte's range depends on the first (no overlongs, no surrogates, nothing past U+10FFFF).
    std::uint8_t low = 0x80, high = 0xBF;
    // These bounds refuse, for example, E0 80 as an overlong form and ED A0 as a surrogate,
    // already at the second byte.
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
    if (second < low || second > high) return invalid(1);
    // `k` is the number of good bytes so far: E2 82 41 gives "invalid utf-8 sequence of 2 bytes
    // from index 0", while E2 82 at the end of the input is incomplete.
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return incomplete();
      if (!continuation(bytes[i + k])) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace korvalune::keepasshttp
