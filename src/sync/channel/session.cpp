// The Noise IK handshake and transport on libsodium; the pattern and its parameters are stated in session.hpp.
#include "sync/channel/session.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <sodium.h>

#include "sync/records/state.hpp"

namespace korvalune::sync::session {

namespace {

constexpr std::string_view kProtocolName = "Noise_IK_25519_ChaChaPoly_SHA256";
// begin copies exactly 32 bytes from the name with no length check of its own, so this assertion
// guards that copy.
static_assert(kProtocolName.size() == 32);
constexpr std::string_view kPrologueLabel = "korvalune-sync-v1\n";
static_assert(kPrologueLabel.size() == kPrologueLabelLength);

constexpr std::size_t kTag = crypto_aead_chacha20poly1305_IETF_ABYTES;

// Authenticates a followed by b as one message; either may be empty. The state is wiped at the end
// because it is derived from the key.
void hmac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
          std::uint8_t* out) {
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, key.data(), key.size());
  crypto_auth_hmacsha256_update(&st, a.data(), a.size());
  crypto_auth_hmacsha256_update(&st, b.data(), b.size());
  crypto_auth_hmacsha256_final(&st, out);
  secure_wipe(&st, sizeof st);
}

// HKDF with two outputs: out1 = HMAC(t, 0x01), out2 = HMAC(t, out1 | 0x02), t = HMAC(ck, input).
void hkdf2(std::span<const std::uint8_t> ck, std::span<const std::uint8_t> input, SecretBuffer& out1,
           SecretBuffer& out2) {
  // Both outputs must already be 32 bytes long. out1 has to be filled first, since it is part of
  // the input for out2.
  SecretBuffer temp(32);
  hmac(ck, input, {}, temp.data());
  const std::uint8_t one = 1, two = 2;
  hmac(temp.span(), {&one, 1}, {}, out1.data());
  hmac(temp.span(), out1.span(), {&two, 1}, out2.data());
}

}  // namespace

std::string SessionError::text() const {
  switch (kind) {
    case Kind::NotPaired:
      return "the device on the other end is not paired with this vault";
    case Kind::Failed:
      return "the secure channel could not be established";
    case Kind::TooLarge:
      return fmt::format("message of {} bytes exceeds {}", length, kMaxPlaintext);
    case Kind::Setup:
      return fmt::format("secure channel error: {}", detail);
  }
  return {};
}

Bytes prologue(const DeviceId& vault_id) {
  Bytes out(kPrologueLabel.begin(), kPrologueLabel.end());
  out.insert(out.end(), vault_id.begin(), vault_id.end());
  return out;
}

SessionResult<Key32> public_key_of(std::span<const std::uint8_t> secret) {
  // libsodium takes a bare pointer and reads 32 bytes, so a shorter secret has to be stopped here.
  if (secret.size() != 32) {
    return std::unexpected(SessionError{SessionError::Kind::Setup, 0, "the static secret is not 32 bytes"});
  }
  Key32 pub{};
  crypto_scalarmult_base(pub.data(), secret.data());
  return pub;
}

// ----- CipherState -----

void CipherState::initialize_key(std::span<const std::uint8_t, 32> key) {
  std::memcpy(key_.data(), key.data(), 32);
  has_key_ = true;
  nonce_ = 0;
}

namespace {
// Four zero bytes, then the counter with its lowest byte first: n = 258 (0x0102) gives out[4] = 2,
// out[5] = 1 and zeros elsewhere.
std::array<std::uint8_t, 12> nonce_bytes(std::uint64_t n) {
  std::array<std::uint8_t, 12> out{};
  for (int i = 0; i < 8; ++i) {
    out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
  }
  return out;
}
}  // namespace

SessionResult<Bytes> CipherState::encrypt_with_ad(std::span<const std::uint8_t> ad,
                                                  std::span<const std::uint8_t> plaintext) {
  // Without a key the data passes through unchanged and gains no tag. Handshake runs mix_dh before
  // its first encryption or decryption, so a key is set by then.
  if (!has_key_) {
    return Bytes(plaintext.begin(), plaintext.end());
  }
  // The last counter value is refused before use, so the increment below can never wrap to 0 and
  // reuse a nonce.
  if (nonce_ == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(SessionError::failed());
  }
  Bytes out(plaintext.size() + kTag);
  auto nonce = nonce_bytes(nonce_);
  unsigned long long len = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, plaintext.data(), plaintext.size(), ad.data(),
                                            ad.size(), nullptr, nonce.data(), key_.data());
  ++nonce_;
  return out;
}

SessionResult<Bytes> CipherState::decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                  std::span<const std::uint8_t> ciphertext) {
  if (!has_key_) {
    return Bytes(ciphertext.begin(), ciphertext.end());
  }
  // The length test also protects the subtraction below, which would wrap for fewer than 16 bytes.
  // Exactly 16 bytes is a valid message with an empty plaintext.
  if (nonce_ == std::numeric_limits<std::uint64_t>::max() || ciphertext.size() < kTag) {
    return std::unexpected(SessionError::failed());
  }
  Bytes out(ciphertext.size() - kTag);
  auto nonce = nonce_bytes(nonce_);
  unsigned long long len = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, ciphertext.data(), ciphertext.size(),
                                                ad.data(), ad.size(), nonce.data(), key_.data()) != 0) {
    return std::unexpected(SessionError::failed());
  }
  // The counter moves only after the tag has matched. If message 1 arrives before message 0, it is
  // checked with nonce 0 and fails, and the counter stays at 0.
  ++nonce_;
  return out;
}

// ----- Session -----

SessionResult<Bytes> Session::seal(std::span<const std::uint8_t> plaintext) {
  // Checked before the cipher is touched, so a refused piece uses up no counter value and the
  // peer's counter still matches.
  if (plaintext.size() > kMaxPlaintext) {
    return std::unexpected(SessionError{SessionError::Kind::TooLarge, plaintext.size(), {}});
  }
  return send_.encrypt_with_ad({}, plaintext);
}

SessionResult<Bytes> Session::open(std::span<const std::uint8_t> message) {
  if (message.size() > kMaxMessage) {
    return std::unexpected(SessionError::failed());
  }
  return receive_.decrypt_with_ad({}, message);
}

// ----- Handshake -----

SessionResult<Handshake> Handshake::initiator(const Setup& setup) {
  // begin dereferences this key for the initiator, and the first message needs it for two of its
  // key agreements.
  if (!setup.remote_static) {
    return std::unexpected(SessionError{SessionError::Kind::Setup, 0, "the initiator needs the responder's key"});
  }
  return begin(setup, true);
}

SessionResult<Handshake> Handshake::responder(const Setup& setup) { return begin(setup, false); }

// Copies the secret and hashes the prologue at once, so the spans in setup need to live only for
// this call.
SessionResult<Handshake> Handshake::begin(const Setup& setup, bool initiator) {
  if (setup.static_secret.size() != 32) {
    return std::unexpected(SessionError{SessionError::Kind::Setup, 0, "the static secret is not 32 bytes"});
  }
  Handshake hs;
  hs.initiator_ = initiator;
  std::memcpy(hs.s_.data(), setup.static_secret.data(), 32);
  crypto_scalarmult_base(hs.s_pub_.data(), hs.s_.data());
  hs.fixed_ephemeral_ = setup.fixed_ephemeral;
  hs.remote_static_ = setup.remote_static;
  std::memcpy(hs.h_.data(), kProtocolName.data(), 32);
  std::memcpy(hs.ck_.data(), hs.h_.data(), 32);
  // Both sides must hash the prologue and then the responder's key. A different vault id causes no
  // error here; it gives a different hash, which makes the tag check on the first message fail.
  hs.mix_hash(setup.prologue);
  // The pre-message: the responder's static key.
  hs.mix_hash(initiator ? *hs.remote_static_ : hs.s_pub_);
  return hs;
}

// Replaces h with SHA-256(h | data), so h depends on everything mixed in so far and on its order.
void Handshake::mix_hash(std::span<const std::uint8_t> data) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, h_.data(), h_.size());
  crypto_hash_sha256_update(&st, data.data(), data.size());
  crypto_hash_sha256_final(&st, h_.data());
}

// Replaces the chaining key and gives the cipher a new key with its counter at 0. In the first
// message the static key and the payload are therefore both sealed with nonce 0, but under
// different keys.
void Handshake::mix_key(std::span<const std::uint8_t> input) {
  SecretBuffer ck(32), k(32);
  hkdf2(ck_.span(), input, ck, k);
  ck_ = std::move(ck);
  cipher_.initialize_key(std::span<const std::uint8_t, 32>(k.data(), 32));
}

Status Handshake::mix_dh(const SecretBuffer& secret, const Key32& public_key) {
  SecretBuffer shared(32);
  // libsodium reports failure when the shared secret is all zeros. Returning here leaves the
  // chaining key and cipher unchanged.
  if (crypto_scalarmult(shared.data(), secret.data(), public_key.data()) != 0) {
    return fail("low-order point");
  }
  mix_key(shared.span());
  return {};
}

// The hash as it stands before this call is the associated data; the ciphertext is mixed in
// afterwards, so the next tag covers it too.
SessionResult<Bytes> Handshake::encrypt_and_hash(std::span<const std::uint8_t> plaintext) {
  auto out = cipher_.encrypt_with_ad(h_, plaintext);
  if (out) {
    mix_hash(*out);
  }
  return out;
}

SessionResult<Bytes> Handshake::decrypt_and_hash(std::span<const std::uint8_t> ciphertext) {
  auto out = cipher_.decrypt_with_ad(h_, ciphertext);
  if (out) {
    // Mixes in the ciphertext, not the plaintext, because those are the bytes that
    // encrypt_and_hash mixed in on the other side.
    mix_hash(ciphertext);
  }
  return out;
}

void Handshake::make_ephemeral() {
  if (fixed_ephemeral_) {
    std::memcpy(e_.data(), fixed_ephemeral_->data(), 32);
  } else {
    randombytes_buf(e_.data(), 32);
  }
  crypto_scalarmult_base(e_pub_.data(), e_.data());
}

// The initiator may write only at step 0 and the responder only at step 1. A failure after the
// ephemeral key is made leaves the hash and keys partly advanced while step_ stays put, so the
// handshake cannot be resumed.
SessionResult<Bytes> Handshake::write_message(std::span<const std::uint8_t> payload) {
  const bool first = step_ == 0;
  if ((first && !initiator_) || (!first && (initiator_ || step_ != 1))) {
    return std::unexpected(SessionError::failed());
  }
  // 96 is a 32-byte ephemeral key, a 48-byte sealed static key and a 16-byte tag; 48 is the
  // ephemeral key and one tag. The payload can thus be at most 65439 or 65487 bytes.
  if (payload.size() > kMaxMessage - (first ? 96 : 48)) {
    return std::unexpected(SessionError::failed());
  }
  make_ephemeral();
  Bytes out(e_pub_.begin(), e_pub_.end());
  mix_hash(e_pub_);
  if (first) {
    // -> e, es, s, ss
    if (!mix_dh(e_, *remote_static_)) {
      return std::unexpected(SessionError::failed());
    }
    // Sealed under the key from the exchange just above, so the initiator's identity does not
    // travel in the clear.
    auto s = encrypt_and_hash(s_pub_);
    if (!s) {
      return std::unexpected(s.error());
    }
    out.insert(out.end(), s->begin(), s->end());
    if (!mix_dh(s_, *remote_static_)) {
      return std::unexpected(SessionError::failed());
    }
  } else {
    // <- e, ee, se (the responder's ephemeral with the initiator's static)
    if (!mix_dh(e_, remote_ephemeral_) || !mix_dh(e_, *remote_static_)) {
      return std::unexpected(SessionError::failed());
    }
  }
  // Even an empty payload adds a 16-byte tag, which covers the whole message so far through the
  // hash.
  auto body = encrypt_and_hash(payload);
  if (!body) {
    return std::unexpected(body.error());
  }
  out.insert(out.end(), body->begin(), body->end());
  ++step_;
  return out;
}

// Mirrors write_message: the same mixes in the same order, each key agreement computed from the
// opposite halves. The initiator may read only at step 1 and the responder only at step 0.
SessionResult<Bytes> Handshake::read_message(std::span<const std::uint8_t> message) {
  const bool first = step_ == 0;
  if ((first && initiator_) || (!first && (!initiator_ || step_ != 1))) {
    return std::unexpected(SessionError::failed());
  }
  // The smallest valid message, 96 or 48 bytes. Checking it first keeps the fixed-offset reads
  // below within bounds.
  const std::size_t fixed = first ? 32 + 48 + kTag : 32 + kTag;
  if (message.size() < fixed || message.size() > kMaxMessage) {
    return std::unexpected(SessionError::failed());
  }
  std::memcpy(remote_ephemeral_.data(), message.data(), 32);
  mix_hash(remote_ephemeral_);
  std::size_t at = 32;
  if (first) {
    // -> e, es, s, ss
    if (!mix_dh(s_, remote_ephemeral_)) {
      return std::unexpected(SessionError::failed());
    }
    auto s = decrypt_and_hash(message.subspan(at, 48));
    if (!s || s->size() != 32) {
      return std::unexpected(SessionError::failed());
    }
    at += 48;
    Key32 rs{};
    std::copy(s->begin(), s->end(), rs.begin());
    // Stored before the payload tag is checked, so remote_static() proves nothing about the sender
    // until this method has succeeded.
    remote_static_ = rs;
    if (!mix_dh(s_, rs)) {
      return std::unexpected(SessionError::failed());
    }
  } else {
    // <- e, ee, se
    if (!mix_dh(e_, remote_ephemeral_) || !mix_dh(s_, remote_ephemeral_)) {
      return std::unexpected(SessionError::failed());
    }
  }
  // The payload starts at byte 80 of the first message and byte 32 of the second. In the first,
  // this tag shows that the sender holds the secret of the static key it sent.
  auto payload = decrypt_and_hash(message.subspan(at));
  if (!payload) {
    return std::unexpected(payload.error());
  }
  ++step_;
  return payload;
}

// Needs both messages done. The two keys come from the final chaining key, and the responder gets
// the pair swapped: the initiator sends with c1 and the responder receives with it.
SessionResult<std::pair<CipherState, CipherState>> Handshake::split() {
  if (step_ != 2) {
    return std::unexpected(SessionError::failed());
  }
  SecretBuffer k1(32), k2(32);
  hkdf2(ck_.span(), {}, k1, k2);
  CipherState c1, c2;
  c1.initialize_key(std::span<const std::uint8_t, 32>(k1.data(), 32));
  c2.initialize_key(std::span<const std::uint8_t, 32>(k2.data(), 32));
  if (initiator_) {
    return std::pair{std::move(c1), std::move(c2)};
  }
  return std::pair{std::move(c2), std::move(c1)};
}

// ----- Initiator and Responder -----

SessionResult<std::pair<Initiator, Bytes>> Initiator::start(std::span<const std::uint8_t> static_secret,
                                                            const Key32& peer_static, const DeviceId& vault_id) {
  const Bytes pro = prologue(vault_id);
  auto hs = Handshake::initiator({static_secret, pro, peer_static, std::nullopt});
  if (!hs) {
    return std::unexpected(hs.error());
  }
  auto first = hs->write_message({});
  if (!first) {
    return std::unexpected(first.error());
  }
  // The peer id comes from the key the caller expects, not from anything received. Only the holder
  // of that key's secret can produce a second message that finish accepts.
  return std::pair{Initiator(std::move(*hs), state::device_id_of(peer_static)), std::move(*first)};
}

// Consumes the initiator, since its handshake can be used once. Any fault in the second message is
// reported as plain Failed.
SessionResult<Session> Initiator::finish(std::span<const std::uint8_t> message) && {
  if (!handshake_.read_message(message)) {
    return std::unexpected(SessionError::failed());
  }
  auto ciphers = handshake_.split();
  if (!ciphers) {
    return std::unexpected(ciphers.error());
  }
  return Session(peer_id_, std::move(ciphers->first), std::move(ciphers->second));
}

// The order matters: the key is compared only after read_message has authenticated it, and an
// unpaired dialler is turned away before a second message is built.
SessionResult<std::pair<Bytes, Session>> Responder::accept(std::span<const std::uint8_t> message,
                                                           std::span<const Key32> paired_keys) && {
  auto hs = Handshake::responder({static_secret_.span(), prologue_, std::nullopt, std::nullopt});
  if (!hs) {
    return std::unexpected(hs.error());
  }
  if (!hs->read_message(message) || !hs->remote_static()) {
    return std::unexpected(SessionError::failed());
  }
  // A reference into hs, which therefore must not be moved from before the Session below is built.
  const Key32& theirs = *hs->remote_static();
  if (std::none_of(paired_keys.begin(), paired_keys.end(), [&](const Key32& k) { return k == theirs; })) {
    return std::unexpected(SessionError{SessionError::Kind::NotPaired, 0, {}});
  }
  auto second = hs->write_message({});
  if (!second) {
    return std::unexpected(SessionError::failed());
  }
  auto ciphers = hs->split();
  if (!ciphers) {
    return std::unexpected(ciphers.error());
  }
  return std::pair{std::move(*second),
                   Session(state::device_id_of(theirs), std::move(ciphers->first), std::move(ciphers->second))};
}

}  // namespace korvalune::sync::session
