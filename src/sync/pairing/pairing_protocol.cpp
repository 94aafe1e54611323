/*
 * Runs both sides of pairing as steps that take a received frame and return the next one to send.
 * The holder goes from Holder::create through offer to HolderPending::accept, the joiner from
 * Joiner::hello through accept to JoinerPending::welcome. Each side derives the key once per
 * exchange and carries it into its pending object, whose single step consumes it. A Holder stays
 * usable after offer, so one code can serve several connections until its time or its attempts run
 * out.
 */
#include "sync/pairing/pairing_protocol.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <limits>

#include "sync/records/state.hpp"

namespace korvalune::sync::pairing {
namespace {

// The libsodium calls take the nonce as a bare pointer and read a fixed number of bytes, so the
// length that open checks must be the length the library reads.
static_assert(kNonceLen == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

PairingError malformed(std::string detail) { return PairingError::malformed(std::move(detail)); }

// A reader's fault as the malformed-message error.
template <class T>
PairingResult<T> read_as(Result<T> read) {
  if (!read) return std::unexpected(malformed(std::move(read.error())));
  return std::move(*read);
}

PairingResult<spake2::Exchange> start(spake2::Side side, std::span<const std::uint8_t> password) {
  // The holder's identity is passed first whichever side is starting. Both devices must name the
  // two parties identically, or even equal codes would lead to different keys.
  auto started =
      spake2::Exchange::start(side, password, bytes_of(kHolderSpakeIdentity), bytes_of(kJoinerSpakeIdentity));
  if (!started) return std::unexpected(malformed(std::string(spake2::name(started.error()))));
  return std::move(*started);
}

// Seals `payload` (a JSON record) and wipes it.
PairingResult<Sealed> seal_record(std::span<const std::uint8_t> key, std::string_view label, SecretBuffer payload) {
  return seal(key, label, payload.span());
}

}  // namespace

Result<std::uint32_t> system_draw() {
  std::uint32_t n = 0;
  randombytes_buf(&n, sizeof n);
  return n;
}

Result<SecretString> draw_code(const RandomDraw& draw) {
  for (;;) {
    auto n = draw();
    if (!n) return fail(fmt::format("failed to generate pairing code: {}", n.error()));
    // The bound is 4294 times 1,000,000, so below it every code comes from exactly 4294 draws.
    // Taking all 2^32 values would give the codes up to 967295 one draw more than the rest. A
    // source that never goes below the bound would keep this loop running.
    if (*n < kRejectionBound) {
      // Padding keeps small results at six digits: a draw of 4,293,000,042 leaves 42 and becomes
      // "000042".
      std::string digits = fmt::format("{:06}", *n % 1'000'000);
      return SecretString::take(digits);
    }
  }
}

// ----- sealing -----

PairingResult<Sealed> seal(std::span<const std::uint8_t> key, std::string_view label,
                           std::span<const std::uint8_t> plaintext) {
  Sealed sealed;
  sealed.nonce.resize(kNonceLen);
  // One key seals up to three boxes in an exchange, and XChaCha20-Poly1305 must not see the same
  // nonce twice under one key, so each call draws a new one.
  randombytes_buf(sealed.nonce.data(), sealed.nonce.size());
  // The authentication tag is appended to the ciphertext, so a 100-byte payload needs 116 bytes.
  sealed.ciphertext.resize(plaintext.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long written = 0;
  // The key length is tested first because the encryption call has no length parameter for it and
  // would read past a shorter key.
  if (key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES ||
      crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.ciphertext.data(), &written, plaintext.data(), plaintext.size(),
                                                 bytes_of(label).data(), label.size(), nullptr, sealed.nonce.data(),
                                                 key.data()) != 0) {
    return std::unexpected(malformed("sealing failed"));
  }
  return sealed;
}

PairingResult<SecretBuffer> open(std::span<const std::uint8_t> key, std::string_view label, const Sealed& sealed) {
  if (sealed.nonce.size() != kNonceLen) return std::unexpected(malformed("nonce has the wrong length"));
  // This has to come before the subtraction below, which is unsigned and would wrap to a huge size
  // for a ciphertext shorter than the tag. Exactly 16 bytes are allowed and stand for an empty
  // payload.
  if (sealed.ciphertext.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES ||
      key.size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
    return std::unexpected(PairingError::of(PairingError::Kind::CodesDidNotMatch));
  }
  SecretBuffer plain(sealed.ciphertext.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long length = 0;
  // Fails alike for another key, another label or altered bytes; the caller learns only that the
  // codes did not match.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &length, nullptr, sealed.ciphertext.data(),
                                                 sealed.ciphertext.size(), bytes_of(label).data(), label.size(),
                                                 sealed.nonce.data(), key.data()) != 0) {
    return std::unexpected(PairingError::of(PairingError::Kind::CodesDidNotMatch));
  }
  return plain;
}

PairingResult<SecretBuffer> finish(const spake2::Exchange& exchange, std::span<const std::uint8_t> peer_message) {
  // Differing codes do not fail here: SPAKE2 then simply gives the two sides different keys, and
  // the mismatch shows when the first box is opened.
  auto key = exchange.finish(peer_message);
  if (!key) return std::unexpected(malformed(std::string(spake2::name(key.error()))));
  if (key->size() != spake2::kKeyLen) return std::unexpected(malformed("unexpected key length"));
  return std::move(*key);
}

// ----- holder -----

Result<Holder> Holder::create(HeaderClone header, DeviceIdentity identity, std::uint64_t now_ns,
                              const RandomDraw& draw) {
  auto code = draw_code(draw);
  if (!code) return fail(std::move(code.error()));
  Holder holder;
  holder.code_ = std::move(*code);
  holder.header_ = std::move(header);
  holder.identity_ = std::move(identity);
  // Compares before adding, because a sum past the maximum would wrap to a small number and make a
  // new code look expired.
  holder.expires_at_ = now_ns > std::numeric_limits<std::uint64_t>::max() - kCodeLifetimeNs
                           ? std::numeric_limits<std::uint64_t>::max()
                           : now_ns + kCodeLifetimeNs;
  return holder;
}

PairingResult<Holder::Offered> Holder::offer(std::span<const std::uint8_t> hello, std::uint64_t now_ns) {
  // The end itself is already too late: a code made at 1,000 ns is refused from 180,000,001,000 ns
  // on. An expired Hello costs no attempt.
  if (now_ns >= expires_at_) return std::unexpected(PairingError::of(PairingError::Kind::Expired));
  if (attempts_left_ == 0) return std::unexpected(PairingError::of(PairingError::Kind::TooManyAttempts));
  // Spent before the message is even read, so a malformed Hello counts too. It cannot wait for the
  // outcome, because the Offer already lets the joiner test one guess against the sealed header
  // without answering. After three Hellos the count is 0 and a fourth is refused.
  --attempts_left_;

  auto message = read_as(read_hello(hello));
  if (!message) return std::unexpected(std::move(message.error()));
  if (auto version = check_version(message->v); !version) return std::unexpected(std::move(version.error()));

  // Each Hello gets a new exchange, so keys are not shared between attempts on the same code.
  auto exchange = start(spake2::Side::A, code_.bytes().span());
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  auto key = finish(*exchange, message->spake);
  if (!key) return std::unexpected(std::move(key.error()));

  auto header = seal_record(key->span(), kHeaderLabel, write(header_));
  if (!header) return std::unexpected(std::move(header.error()));
  Offer offer{kVersion, Bytes(exchange->message().begin(), exchange->message().end()), std::move(*header)};
  // The identity is copied, not moved, since the holder may have to serve another Hello.
  return Offered{write(offer), HolderPending(identity_, std::move(*key))};
}

PairingResult<HolderPending::Welcomed> HolderPending::accept(std::span<const std::uint8_t> accept) && {
  // Moving the key into a local ties its life to this call, so it goes on every return path,
  // failures included.
  SecretBuffer key = std::move(key_);
  auto message = read_as(read_accept(accept));
  if (!message) return std::unexpected(std::move(message.error()));
  if (auto version = check_version(message->v); !version) return std::unexpected(std::move(version.error()));
  auto opened = open(key.span(), kJoinerIdentityLabel, message->identity);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto joiner = decode(opened->span());
  // The decoded identity is a separate object, so the opened JSON can be released now, before a
  // failed decode returns.
  opened->release();
  if (!joiner) return std::unexpected(std::move(joiner.error()));
  if (auto fault = state::identity_fault(*joiner)) return std::unexpected(PairingError::malformed(std::move(*fault)));

  // The holder's identity is sealed only once the joiner's box has opened and its contents have
  // passed, so a joiner with the wrong code gets no Welcome.
  auto own = encode(identity_);
  if (!own) return std::unexpected(std::move(own.error()));
  auto sealed = seal_record(key.span(), kHolderIdentityLabel, std::move(*own));
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  return Welcomed{write(Welcome{kVersion, std::move(*sealed)}), std::move(*joiner)};
}

// ----- joiner -----

PairingResult<Joiner::Started> Joiner::hello(std::string_view code, DeviceIdentity identity) {
  // The code goes in byte for byte, so a stray blank gives another password and ends as
  // CodesDidNotMatch when the Offer is opened.
  auto exchange = start(spake2::Side::B, bytes_of(code));
  if (!exchange) return std::unexpected(std::move(exchange.error()));
  Bytes hello = write(Hello{kVersion, Bytes(exchange->message().begin(), exchange->message().end())});
  return Started{Joiner(std::move(*exchange), std::move(identity)), std::move(hello)};
}

PairingResult<Joiner::Accepted> Joiner::accept(std::span<const std::uint8_t> offer) && {
  auto message = read_as(read_offer(offer));
  if (!message) return std::unexpected(std::move(message.error()));
  if (auto version = check_version(message->v); !version) return std::unexpected(std::move(version.error()));
  auto key = finish(exchange_, message->spake);
  if (!key) return std::unexpected(std::move(key.error()));
  // First point at which a wrong code shows on the joiner's side. Failing here means that no
  // Accept is built and the joiner's identity is not sent.
  auto opened = open(key->span(), kHeaderLabel, message->header);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto header = read_as(read_header_clone(opened->span()));
  opened->release();
  if (!header) return std::unexpected(std::move(header.error()));
  // The sealed header has its own version besides the one of the Offer, and it can be checked only
  // after opening.
  if (auto version = check_version(header->v); !version) return std::unexpected(std::move(version.error()));

  auto own = encode(identity_);
  if (!own) return std::unexpected(std::move(own.error()));
  auto sealed = seal_record(key->span(), kJoinerIdentityLabel, std::move(*own));
  if (!sealed) return std::unexpected(std::move(sealed.error()));
  // The key moves on to JoinerPending because the holder seals the Welcome under the same one.
  return Accepted{std::move(*header), write(Accept{kVersion, std::move(*sealed)}), JoinerPending(std::move(*key))};
}

PairingResult<DeviceIdentity> JoinerPending::welcome(std::span<const std::uint8_t> welcome) && {
  SecretBuffer key = std::move(key_);
  auto message = read_as(read_welcome(welcome));
  if (!message) return std::unexpected(std::move(message.error()));
  if (auto version = check_version(message->v); !version) return std::unexpected(std::move(version.error()));
  // The holder's label differs from the joiner's, so the joiner's own Accept box sent back as a
  // Welcome would not open.
  auto opened = open(key.span(), kHolderIdentityLabel, message->identity);
  if (!opened) return std::unexpected(std::move(opened.error()));
  auto holder = decode(opened->span());
  if (!holder) return std::unexpected(std::move(holder.error()));
  // Same check as the holder makes on the joiner: an identity that decodes properly may still be
  // refused for its contents.
  if (auto fault = state::identity_fault(*holder)) return std::unexpected(PairingError::malformed(std::move(*fault)));
  return std::move(*holder);
}

}  // namespace korvalune::sync::pairing
