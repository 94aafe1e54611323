/*
 * Tests the secure channel on two levels. The first test replays a published Noise IK vector
 * through the bare handshake, then wraps the split keys in Session objects and compares every
 * ciphertext byte for byte. The others go through Initiator and Responder: start() yields the
 * first message, accept() checks it against a list of allowed keys and answers, and finish() turns
 * that answer into the dialler's session. Both sides must agree on the vault and on the listener's
 * key, and sealed messages open only in the order they were sealed.
 */
#include "sync/channel/session.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "sync/records/state.hpp"

namespace korvalune::sync::session {
namespace {

// The buffer holds one byte for two digits and is then cut to the count really decoded, so
// malformed text gives a shorter or empty result instead of an error.
Bytes unhex(const std::string& hex) {
  Bytes out(hex.size() / 2);
  std::size_t len = 0;
  sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &len, nullptr);
  out.resize(len);
  return out;
}

// The text must decode to no more bytes than a Key32 holds, since the copy is bounded by the input
// alone. A shorter input leaves the remaining bytes zero.
Key32 key32(const std::string& hex) {
  Bytes b = unhex(hex);
  Key32 k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

// Plain random bytes will do as a secret, because X25519 clamps the scalar itself when it is used.
Key32 random_secret() {
  Key32 k{};
  randombytes_buf(k.data(), k.size());
  return k;
}

// The path starts at the source directory, so the test doesn't depend on where it is run from. If
// the file can't be read, the text is empty and parse() throws, which fails the test.
nlohmann::json noise_vector() {
  std::ifstream in(std::string(KVL_SOURCE_DIR) + "/tests/sync/fixtures/noise-ik-25519-chachapoly-sha256.json");
  std::stringstream ss;
  ss << in.rdbuf();
  return nlohmann::json::parse(ss.str())["vectors"][0];
}

// The vector fixes the ephemeral keys as well as the static ones. That makes the output
// deterministic, so ciphertexts can be compared exactly and not just opened again.
TEST(NoiseIk, ReproducesThePublishedVector) {
  const auto v = noise_vector();
  ASSERT_EQ(v["protocol_name"], "Noise_IK_25519_ChaChaPoly_SHA256");
  const Bytes init_static = unhex(v["init_static"]);
  const Bytes resp_static = unhex(v["resp_static"]);
  const Bytes init_prologue = unhex(v["init_prologue"]);
  const Bytes resp_prologue = unhex(v["resp_prologue"]);

  auto init = Handshake::initiator(
      {init_static, init_prologue, key32(v["init_remote_static"]), key32(v["init_ephemeral"])});
  // In the IK pattern only the initiator knows the other static key beforehand. The responder gets
  // nullopt here and learns the key from the first message, which the remote_static() check below
  // confirms.
  auto resp = Handshake::responder({resp_static, resp_prologue, std::nullopt, key32(v["resp_ephemeral"])});
  ASSERT_TRUE(init && resp);

  const auto& messages = v["messages"];
  auto m0 = init->write_message(unhex(messages[0]["payload"]));
  ASSERT_TRUE(m0);
  EXPECT_EQ(*m0, unhex(messages[0]["ciphertext"]));
  auto p0 = resp->read_message(*m0);
  ASSERT_TRUE(p0);
  EXPECT_EQ(*p0, unhex(messages[0]["payload"]));
  EXPECT_EQ(resp->remote_static(), *public_key_of(init_static));

  auto m1 = resp->write_message(unhex(messages[1]["payload"]));
  ASSERT_TRUE(m1);
  EXPECT_EQ(*m1, unhex(messages[1]["ciphertext"]));
  auto p1 = init->read_message(*m1);
  ASSERT_TRUE(p1);
  EXPECT_EQ(*p1, unhex(messages[1]["payload"]));

  const Bytes hash = unhex(v["handshake_hash"]);
  EXPECT_EQ(Bytes(init->handshake_hash().begin(), init->handshake_hash().end()), hash);
  EXPECT_EQ(Bytes(resp->handshake_hash().begin(), resp->handshake_hash().end()), hash);

  auto ic = init->split();
  auto rc = resp->split();
  ASSERT_TRUE(ic && rc);
  // Both sides pass the two halves in the same order, so split() has to return them already
  // arranged for its own side; otherwise what one seals, the other could not open.
  Session initiator_side({}, std::move(ic->first), std::move(ic->second));
  Session responder_side({}, std::move(rc->first), std::move(rc->second));
  // Messages 0 and 1 were the handshake, so transport starts at 2. Even indices come from the
  // initiator and odd ones from the responder: 2 goes out from the initiator, 3 comes back.
  for (std::size_t i = 2; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    const bool from_initiator = i % 2 == 0;
    Session& sender = from_initiator ? initiator_side : responder_side;
    Session& receiver = from_initiator ? responder_side : initiator_side;
    auto sealed = sender.seal(unhex(messages[i]["payload"]));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, unhex(messages[i]["ciphertext"]));
    auto opened = receiver.open(*sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, unhex(messages[i]["payload"]));
  }
}

struct Pair {
  Key32 dialler = random_secret();
  Key32 listener = random_secret();
  DeviceId vault{};
};

TEST(SecureChannel, HandshakeSizesAndPeerIds) {
  Pair p;
  auto [init, first] = *Initiator::start(p.dialler, *public_key_of(p.listener), p.vault);
  // With an empty payload the first IK message is a 32-byte ephemeral key, the 32-byte static key
  // with its 16-byte tag, and a 16-byte payload tag: 32 + 48 + 16 = 96. The reply has no static
  // key, so it is 32 + 16 = 48.
  EXPECT_EQ(first.size(), 96u);
  const Key32 dialler_pub = *public_key_of(p.dialler);
  auto accepted = Responder(prologue(p.vault), p.listener).accept(first, std::span(&dialler_pub, 1));
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(accepted->first.size(), 48u);
  auto session = std::move(init).finish(accepted->first);
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(session->peer_id(), state::device_id_of(*public_key_of(p.listener)));
  EXPECT_EQ(accepted->second.peer_id(), state::device_id_of(dialler_pub));
}

TEST(SecureChannel, RefusesStrangersAndOtherVaults) {
  Pair p;
  const Key32 dialler_pub = *public_key_of(p.dialler);
  const Key32 someone_else = *public_key_of(random_secret());
  {
    auto [init, first] = *Initiator::start(p.dialler, *public_key_of(p.listener), p.vault);
    auto r = Responder(prologue(p.vault), p.listener).accept(first, std::span(&someone_else, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the device on the other end is not paired with this vault");
    // An empty list admits nobody, not everybody.
    auto none = Responder(prologue(p.vault), p.listener).accept(first, {});
    EXPECT_EQ(none.error().kind, SessionError::Kind::NotPaired);
  }
  {
    // The dialler's key is on the list this time, so only the differing vault id, bound in through
    // the prologue, can cause the refusal.
    DeviceId other_vault{};
    other_vault[0] = 1;
    auto [init, first] = *Initiator::start(p.dialler, *public_key_of(p.listener), other_vault);
    auto r = Responder(prologue(p.vault), p.listener).accept(first, std::span(&dialler_pub, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the secure channel could not be established");
  }
  {
    // A dialler holding an outdated key of the listener.
    auto [init, first] = *Initiator::start(p.dialler, someone_else, p.vault);
    // The dialler encrypted to another public key, so the listener derives different keys and
    // can't authenticate the message.
    auto r = Responder(prologue(p.vault), p.listener).accept(first, std::span(&dialler_pub, 1));
    EXPECT_EQ(r.error().kind, SessionError::Kind::Failed);
  }
  EXPECT_EQ(Initiator::start(Bytes(31), someone_else, p.vault).error().text(),
            "secure channel error: the static secret is not 32 bytes");
}

TEST(SecureChannel, SealingLimitsAndOrder) {
  Pair p;
  auto [init, first] = *Initiator::start(p.dialler, *public_key_of(p.listener), p.vault);
  const Key32 dialler_pub = *public_key_of(p.dialler);
  auto accepted = *Responder(prologue(p.vault), p.listener).accept(first, std::span(&dialler_pub, 1));
  Session a = *std::move(init).finish(accepted.first);
  Session& b = accepted.second;

  // A Noise message is at most 65535 bytes including its 16-byte tag, which leaves 65519 for the
  // plaintext. One byte more is refused.
  auto big = a.seal(Bytes(65519, 7));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 65535u);
  EXPECT_EQ(b.open(*big).value(), Bytes(65519, 7));
  auto too_big = a.seal(Bytes(65520));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().text(), "message of 65520 bytes exceeds 65519");

  auto m1 = *a.seal(Bytes{1});
  auto m2 = *a.seal(Bytes{2});
  auto flipped = m1;
  flipped.back() ^= 1;
  // A failed open must not move the receiver's position: after a damaged message and an early one,
  // m1 still opens, followed by m2. The refused oversized seal likewise must not have used up a
  // place in the sequence.
  EXPECT_EQ(b.open(flipped).error().kind, SessionError::Kind::Failed);
  EXPECT_EQ(b.open(m2).error().kind, SessionError::Kind::Failed);  // out of order
  EXPECT_EQ(b.open(m1).value(), Bytes{1});
  EXPECT_EQ(b.open(m2).value(), Bytes{2});
  EXPECT_EQ(a.open(*b.seal(Bytes{})).value(), Bytes{});
}

}  // namespace
}  // namespace korvalune::sync::session
