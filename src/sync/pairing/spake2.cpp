/*
 * Runs one side of a password-based key exchange on libsodium's Ed25519 functions and hashes the
 * result into a key. Starting an exchange derives the password values and builds the outbound
 * message; finishing it takes the peer's message, removes the password blinding and hashes the
 * transcript. An Exchange keeps hashes of the password and identities, so finishing needs nothing
 * but the peer's message. Both sides get the same key only if they hash the same fields in the
 * same order, A's before B's.
 */
#include "sync/pairing/spake2.hpp"

#include <sodium.h>

#include <algorithm>

namespace korvalune::sync::spake2 {
namespace {

using Point = std::array<std::uint8_t, kElementLen>;
using Digest = std::array<std::uint8_t, crypto_hash_sha256_BYTES>;

// The blinding points of side A (M) and side B (N).
constexpr Point kM = {0x15, 0xcf, 0xd1, 0x8e, 0x38, 0x59, 0x52, 0x98, 0x2b, 0x6a, 0x8f, 0x8c, 0x78, 0x54, 0x96, 0x3b,
                      0x58, 0xe3, 0x43, 0x88, 0xc8, 0xe6, 0xda, 0xe8, 0x91, 0xdb, 0x75, 0x64, 0x81, 0xa0, 0x23, 0x12};
constexpr Point kN = {0xf0, 0x4f, 0x2e, 0x7e, 0xb7, 0x34, 0xb2, 0xa8, 0xf8, 0xb4, 0x72, 0xea, 0xf9, 0xc3, 0xc6, 0x32,
                      0x57, 0x6a, 0xc6, 0x4a, 0xea, 0x65, 0x0b, 0x49, 0x6a, 0x8a, 0x20, 0xff, 0x00, 0xe5, 0x83, 0xc3};

constexpr std::string_view kPasswordInfo = "SPAKE2 pw";
// 48 bytes are 384 bits, far more than the roughly 252 bits of the group order, so reducing them
// modulo that order leaves only a negligible bias.
constexpr std::size_t kExpandedLen = 48;

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest out{};
  crypto_hash_sha256(out.data(), bytes.data(), bytes.size());
  return out;
}

// Feeds up to three parts into one HMAC-SHA256, which gives the same result as their concatenation
// without joining them in a buffer. `out` needs room for 32 bytes. The state depends on the key,
// so it is wiped.
void hmac(std::uint8_t* out, std::span<const std::uint8_t> key, std::span<const std::uint8_t> a,
          std::span<const std::uint8_t> b, std::span<const std::uint8_t> c) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  for (std::span<const std::uint8_t> part : {a, b, c}) {
    // An empty span may hold a null pointer; skipping it leaves the result the same, as it adds no
    // bytes.
    if (!part.empty()) crypto_auth_hmacsha256_update(&state, part.data(), part.size());
  }
  crypto_auth_hmacsha256_final(&state, out);
  secure_wipe(&state, sizeof state);
}

// HKDF-SHA256 with an empty salt (the extract step is keyed by hash-length zeros), `length` <= 64.
SecretBuffer hkdf(std::span<const std::uint8_t> ikm, std::string_view info, std::size_t length) {
  const std::span<const std::uint8_t> info_bytes{reinterpret_cast<const std::uint8_t*>(info.data()), info.size()};
  const std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> zero_salt{};
  SecretBuffer prk(crypto_auth_hmacsha256_BYTES);
  hmac(prk.data(), zero_salt, ikm, {}, {});
  // Both 32-byte blocks are computed whatever `length` is, hence the limit of 64. The second block
  // is keyed like the first but also covers it. For 48 bytes, the first block is used whole and
  // the second by half.
  SecretBuffer okm(2 * crypto_auth_hmacsha256_BYTES);
  const std::uint8_t one = 1;
  const std::uint8_t two = 2;
  hmac(okm.data(), prk.span(), info_bytes, {&one, 1}, {});
  hmac(okm.data() + crypto_auth_hmacsha256_BYTES, prk.span(), okm.span().first(crypto_auth_hmacsha256_BYTES),
       info_bytes, {&two, 1});
  okm.resize(length);
  return okm;
}

// The fields are joined without length prefixes. This is unambiguous because each is 32 bytes
// long, 192 in all. `x` must be side A's element and `y` side B's, whichever side calls.
SecretBuffer key_from(std::span<const std::uint8_t> password_hash, const Digest& identity_a, const Digest& identity_b,
                      Element x, Element y, Element k) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (std::span<const std::uint8_t> part :
       {password_hash, std::span<const std::uint8_t>(identity_a), std::span<const std::uint8_t>(identity_b),
        std::span<const std::uint8_t>(x), std::span<const std::uint8_t>(y), std::span<const std::uint8_t>(k)}) {
    crypto_hash_sha256_update(&state, part.data(), part.size());
  }
  SecretBuffer key(kKeyLen);
  crypto_hash_sha256_final(&state, key.data());
  secure_wipe(&state, sizeof state);
  return key;
}

// The blinding point of `side`.
const Point& blind(Side side) { return side == Side::A ? kM : kN; }
Side other(Side side) { return side == Side::A ? Side::B : Side::A; }

}  // namespace

std::string_view name(Failure failure) {
  switch (failure) {
    case Failure::WrongLength:
      return "WrongLength";
    case Failure::BadSide:
      return "BadSide";
    // Leaves the switch for the final return, so the function returns a name on every path.
    case Failure::CorruptMessage:
      break;
  }
  return "CorruptMessage";
}

SecretBuffer password_scalar(std::span<const std::uint8_t> password) {
  SecretBuffer expanded = hkdf(password, kPasswordInfo, kExpandedLen);
  // The 48 bytes are a big-endian number; the reduction takes 64 little-endian bytes.
  SecretBuffer wide(crypto_core_ed25519_NONREDUCEDSCALARBYTES);
  // expanded[47], the least significant byte, lands in wide[0], and expanded[0] in wide[47].
  // Nothing here writes wide[48] to wide[63]; they have to be zero for the value to equal the
  // 48-byte number.
  std::reverse_copy(expanded.data(), expanded.data() + expanded.size(), wide.data());
  SecretBuffer w(crypto_core_ed25519_SCALARBYTES);
  crypto_core_ed25519_scalar_reduce(w.data(), wide.data());
  return w;
}

SecretBuffer transcript_key(std::span<const std::uint8_t> password, std::span<const std::uint8_t> identity_a,
                            std::span<const std::uint8_t> identity_b, Element x, Element y, Element k) {
  SecretBuffer password_hash(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(password_hash.data(), password.data(), password.size());
  // Goes through the same key_from as finish, so equal inputs give the key a real exchange would.
  return key_from(password_hash.span(), sha256(identity_a), sha256(identity_b), x, y, k);
}

std::expected<Exchange, Failure> Exchange::start(Side side, std::span<const std::uint8_t> password,
                                                 std::span<const std::uint8_t> identity_a,
                                                 std::span<const std::uint8_t> identity_b) {
  SecretBuffer scalar(crypto_core_ed25519_SCALARBYTES);
  // The result is non-zero and already below the group order, as start_with_scalar expects.
  crypto_core_ed25519_scalar_random(scalar.data());
  return start_with_scalar(side, password, identity_a, identity_b, Scalar(scalar.data(), kScalarLen));
}

std::expected<Exchange, Failure> Exchange::start_with_scalar(Side side, std::span<const std::uint8_t> password,
                                                             std::span<const std::uint8_t> identity_a,
                                                             std::span<const std::uint8_t> identity_b, Scalar scalar) {
  Exchange ex;
  ex.side_ = side;
  ex.scalar_ = SecretBuffer(scalar);
  ex.w_ = password_scalar(password);
  ex.password_hash_ = SecretBuffer(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(ex.password_hash_.data(), password.data(), password.size());
  ex.identity_a_hash_ = sha256(identity_a);
  ex.identity_b_hash_ = sha256(identity_b);

  Point public_part{};
  Point blinding{};
  // The noclamp calls multiply by the scalar exactly as given; clamping would change its bits and
  // so the element sent. Either call fails when its scalar is zero, as the product would be the
  // identity.
  if (crypto_scalarmult_ed25519_base_noclamp(public_part.data(), ex.scalar_.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(blinding.data(), ex.w_.data(), blind(side).data()) != 0) {
    return std::unexpected(Failure::CorruptMessage);
  }
  ex.message_[0] = static_cast<std::uint8_t>(side);
  if (crypto_core_ed25519_add(ex.message_.data() + 1, public_part.data(), blinding.data()) != 0) {
    return std::unexpected(Failure::CorruptMessage);
  }
  return ex;
}

std::expected<SecretBuffer, Failure> Exchange::finish(std::span<const std::uint8_t> peer_message) const {
  // Comes first, because the reads of the side byte and of the 32 bytes after it rely on this
  // length.
  if (peer_message.size() != kMessageLen) return std::unexpected(Failure::WrongLength);
  // An A exchange that is handed its own message back sees 0x41 where it wants 0x42 and stops
  // here.
  if (peer_message[0] != static_cast<std::uint8_t>(other(side_))) return std::unexpected(Failure::BadSide);
  const std::uint8_t* peer_element = peer_message.data() + 1;
  // Has to precede the arithmetic: the secret scalars are not forced to multiples of 8, so a
  // small-order part in the peer's point would survive the multiplication and reveal low bits of
  // the scalar.
  if (crypto_core_ed25519_is_valid_point(peer_element) != 1) return std::unexpected(Failure::CorruptMessage);

  // K = scalar · (peer element − w · the peer's blinding point)
  Point peer_blinding{};
  Point unblinded{};
  SecretBuffer shared(kElementLen);
  // On side A, Y − w·N leaves y·B, and multiplying by x gives x·y·B, the point B reaches from its
  // end. The last call fails if the subtraction leaves the identity, as when the peer sent just
  // w·N.
  if (crypto_scalarmult_ed25519_noclamp(peer_blinding.data(), w_.data(), blind(other(side_)).data()) != 0 ||
      crypto_core_ed25519_sub(unblinded.data(), peer_element, peer_blinding.data()) != 0 ||
      crypto_scalarmult_ed25519_noclamp(shared.data(), scalar_.data(), unblinded.data()) != 0) {
    return std::unexpected(Failure::CorruptMessage);
  }
  const Element own(message_.data() + 1, kElementLen);
  const Element theirs(peer_element, kElementLen);
  const Element k(shared.data(), kElementLen);
  // Our own element is X on side A but Y on side B, so the arguments swap to keep the transcript
  // order equal on both devices.
  return side_ == Side::A ? key_from(password_hash_.span(), identity_a_hash_, identity_b_hash_, own, theirs, k)
                          : key_from(password_hash_.span(), identity_a_hash_, identity_b_hash_, theirs, own, k);
}

}  // namespace korvalune::sync::spake2
