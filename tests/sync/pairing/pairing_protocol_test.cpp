/*
 * Drives a holder and a joiner through the pairing exchange in memory: the Hello, Offer, Accept
 * and Welcome each pass as bytes from one side's result into the other side's next call. One
 * Holder answers several Hellos and keeps the attempt count and the deadline, while the joiner and
 * the pending values are moved from at each step and serve one run. The clock is an argument and
 * the random draw can be scripted, so codes and expiry times are exact. The failure tests then
 * spoil a single step and compare the error's text or kind.
 */
#include "sync/pairing/pairing_protocol.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <string>
#include <string_view>

#include "support/vault_maker.hpp"
#include "sync/pairing/pairing_fixtures.hpp"

namespace korvalune::sync::pairing {
namespace {

using fixtures::bytes_of;
using fixtures::identity_named;
using fixtures::kNow;

using ::testing::StartsWith;
using Kind = PairingError::Kind;

HeaderClone some_header() {
  HeaderClone header;
  header.format_version = 1;
  header.vault_id = testkit::id_of(9);
  header.addressing_key = Bytes(32, 8);
  return header;
}

// Draws the given numbers in turn.
RandomDraw draws(std::deque<std::uint32_t> numbers) {
  // The closure owns the queue and is mutable because each call takes a number off the front. An
  // empty queue makes the call fail, which is how the tests reach the error path of a draw.
  return [numbers = std::move(numbers)]() mutable -> Result<std::uint32_t> {
    if (numbers.empty()) return fail("the test source ran dry");
    std::uint32_t n = numbers.front();
    numbers.pop_front();
    return n;
  };
}

// The default draw is also the resulting code, so a test that types "123456" matches this holder.
Holder holder_with_code(std::uint32_t draw = 123456, std::uint64_t now = kNow) {
  auto holder = Holder::create(some_header(), identity_named("Holder", 1, 51413), now, draws({draw}));
  // ASSERT_TRUE can return only from a void function, so the helpers that return a value check
  // with EXPECT_TRUE.
  EXPECT_TRUE(holder) << holder.error();
  return std::move(*holder);
}

// Any text starts an exchange, even an empty one; a wrong code comes to light when the joiner
// opens the Offer.
Joiner::Started joiner_with(std::string_view code) {
  auto started = Joiner::hello(code, identity_named("Joiner", 2, 51413));
  EXPECT_TRUE(started) << started.error().text();
  return std::move(*started);
}

TEST(PairingCode, SixDigitsFromDrawsBelowTheBound) {
  struct Case {
    std::deque<std::uint32_t> draws;
    std::string_view code;
  };
  // Each code is the used draw's remainder modulo 1'000'000, padded with zeros to six digits. 2^32
  // holds 4294 whole millions, so a draw of 4'294'000'000 or more is thrown away and the next is
  // taken; keeping the last 967'296 values would favour the low codes. In the last case two draws
  // are dropped and 7 gives "000007".
  for (const auto& c : std::initializer_list<Case>{{{0}, "000000"},
                                                   {{42}, "000042"},
                                                   {{99'999}, "099999"},
                                                   {{4'293'999'999}, "999999"},
                                                   {{4'294'000'000, 4'294'967'295, 7}, "000007"}}) {
    SCOPED_TRACE(c.code);
    auto code = draw_code(draws(c.draws));
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code->view(), c.code);
  }
  auto failed = draw_code(draws({}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "failed to generate pairing code: the test source ran dry");
  // Creating a holder passes the draw's error on with the same text.
  auto refused = Holder::create(some_header(), identity_named("Holder", 1, 51413), kNow, draws({}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), failed.error());
}

TEST(PairingCode, LivesThreeMinutesWithThreeAttempts) {
  Holder holder = holder_with_code();
  // Times are in nanoseconds: 180'000'000'000 is three minutes.
  EXPECT_EQ(holder.expires_at(), kNow + 180'000'000'000);
  EXPECT_EQ(holder.attempts_left(), 3);
  // Adding three minutes to a clock this near the largest value would wrap round to a small number
  // and expire the code at once, so the sum stops at the maximum.
  EXPECT_EQ(holder_with_code(1, std::numeric_limits<std::uint64_t>::max() - 5).expires_at(),
            std::numeric_limits<std::uint64_t>::max());
  // A clock before the epoch reads as 0: the code still lives its full time.
  EXPECT_EQ(holder_with_code(1, 0).expires_at(), 180'000'000'000u);
}

TEST(Pairing, BothSidesEndWithTheOthersRecords) {
  Holder holder = holder_with_code();
  auto started = joiner_with(holder.code());
  auto offered = holder.offer(started.hello, kNow);
  ASSERT_TRUE(offered) << offered.error().text();
  auto accepted = std::move(started.joiner).accept(offered->offer);
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(accepted->header, some_header());
  // The holder's half of the run lives in `pending`, apart from the Holder, and is used up by this
  // call.
  auto welcomed = std::move(offered->pending).accept(accepted->accept);
  ASSERT_TRUE(welcomed) << welcomed.error().text();
  EXPECT_EQ(welcomed->joiner, identity_named("Joiner", 2, 51413));
  auto holder_identity = std::move(accepted->pending).welcome(welcomed->welcome);
  ASSERT_TRUE(holder_identity) << holder_identity.error().text();
  EXPECT_EQ(*holder_identity, identity_named("Holder", 1, 51413));
  // A pairing that succeeds costs an attempt too: 3 becomes 2.
  EXPECT_EQ(holder.attempts_left(), 2);
}

TEST(Pairing, ACodeThatDiffersInAnyByteFailsAtTheJoiner) {
  // The code is taken byte for byte, so a space before or after it makes another code. The holder
  // still answers, since a Hello doesn't show which code was typed.
  for (std::string_view typed : {"123457", " 123456", "123456 ", "12345", ""}) {
    SCOPED_TRACE(typed);
    // A holder answers three Hellos and there are five cases, so each case gets its own.
    Holder holder = holder_with_code();
    auto started = joiner_with(typed);
    auto offered = holder.offer(started.hello, kNow);
    ASSERT_TRUE(offered) << offered.error().text();
    auto accepted = std::move(started.joiner).accept(offered->offer);
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().text(), "the codes did not match");
  }
}

TEST(Pairing, TheHolderSpendsAnAttemptOnEveryHelloItReads) {
  Holder holder = holder_with_code();
  // The three Hellos fail in different places, yet each costs one attempt: bad JSON, then another
  // version, then a wrong code take the count from 3 to 0.
  auto bad_json = holder.offer(bytes_of("{not json"), kNow);
  ASSERT_FALSE(bad_json);
  EXPECT_THAT(bad_json.error().text(), StartsWith("malformed pairing message: "));
  auto other_version = holder.offer(bytes_of(R"({"v":2,"spake":[]})"), kNow);
  ASSERT_FALSE(other_version);
  EXPECT_THAT(other_version.error().text(), ::testing::HasSubstr("its sync protocol is 2"));
  auto wrong_code = holder.offer(joiner_with("000000").hello, kNow);
  ASSERT_TRUE(wrong_code);  // the holder cannot tell; the joiner's opening fails
  EXPECT_EQ(holder.attempts_left(), 0);

  // The fourth Hello, even with the right code, is refused; past the deadline the expiry wins.
  auto fourth = holder.offer(joiner_with(holder.code()).hello, kNow);
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error().text(), "too many attempts for this pairing code");
  auto late = holder.offer(joiner_with(holder.code()).hello, holder.expires_at());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "the pairing code has expired");
}

TEST(Pairing, AnExpiredCodeSpendsNoAttempt) {
  Holder holder = holder_with_code();
  // The deadline itself already counts as expired; one nanosecond earlier, as in the last check,
  // the code still works.
  auto late = holder.offer(joiner_with(holder.code()).hello, holder.expires_at());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, Kind::Expired);
  EXPECT_EQ(holder.attempts_left(), 3);
  EXPECT_TRUE(holder.offer(joiner_with(holder.code()).hello, holder.expires_at() - 1));
}

// An Offer from a real holder for the code 123456.
Offer real_offer() {
  Holder holder = holder_with_code();
  auto offered = holder.offer(joiner_with(holder.code()).hello, kNow);
  EXPECT_TRUE(offered);
  auto offer = read_offer(offered->offer);
  EXPECT_TRUE(offer);
  return *offer;
}

TEST(Pairing, TheJoinerRefusesAMalformedSpakeMessage) {
  Bytes good = real_offer().spake;
  // Dropping the side byte leaves 32 of the 33 bytes.
  Bytes short_one(good.begin() + 1, good.end());
  Bytes joiner_side = good;
  joiner_side[0] = 0x42;
  // This one carries 0x41, the side byte the joiner expects, so it passes the length and side
  // checks and fails on the point itself.
  Bytes not_a_point(33, 0xff);
  not_a_point[0] = 0x41;
  struct Case {
    std::string_view what;
    Bytes spake;
    std::string_view text;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"32 bytes", short_one, "malformed pairing message: WrongLength"},
           {"side byte 0x42", joiner_side, "malformed pairing message: BadSide"},
           {"not a point", not_a_point, "malformed pairing message: CorruptMessage"},
       }) {
    SCOPED_TRACE(c.what);
    Offer offer = real_offer();
    offer.spake = c.spake;
    // This joiner didn't send the Hello that the Offer answers, so its boxes couldn't be opened
    // anyway; the error still names the spake message, because that is checked first.
    auto accepted = std::move(joiner_with("123456").joiner).accept(write(offer));
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().text(), c.text);
  }
}

// The messages of one pairing up to the Welcome, for tampering with the last steps.
struct Exchanged {
  // Both pending values are used up by their next call, so each test that tampers needs a run of
  // its own.
  HolderPending holder;
  JoinerPending joiner;
  Bytes accept;
};

Exchanged exchanged() {
  Holder holder = holder_with_code();
  auto started = joiner_with(holder.code());
  auto offered = holder.offer(started.hello, kNow);
  auto accepted = std::move(started.joiner).accept(offered->offer);
  return Exchanged{std::move(offered->pending), std::move(accepted->pending), std::move(accepted->accept)};
}

TEST(Pairing, BoxesOpenOnlyUnderTheirOwnLabel) {
  Exchanged run = exchanged();
  // The joiner's own Accept sent back as the Welcome was sealed under the joiner's label.
  auto echoed = read_accept(run.accept);
  ASSERT_TRUE(echoed);
  auto refused = std::move(run.joiner).welcome(write(Welcome{1, echoed->identity}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the codes did not match");

  Bytes key(32, 1);
  auto sealed = seal(key, kHeaderLabel, bytes_of("payload"));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->nonce.size(), 24u);
  // Sealing adds 16 bytes to the 7 of the payload; the nonce is kept beside the ciphertext, not in
  // it.
  EXPECT_EQ(sealed->ciphertext.size(), 7u + 16u);
  auto opened = open(key, kHeaderLabel, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened->data()), opened->size()), "payload");
  // A wrong label and a wrong key give the same error kind, so the caller can't tell them apart.
  EXPECT_EQ(open(key, kHolderIdentityLabel, *sealed).error().kind, Kind::CodesDidNotMatch);
  EXPECT_EQ(open(Bytes(32, 2), kHeaderLabel, *sealed).error().kind, Kind::CodesDidNotMatch);
}

TEST(Pairing, ANonceOfTheWrongLengthIsMalformedBeforeOpening) {
  // One byte either side of the 24 that a nonce has. The error names the length, not the codes, so
  // the check comes before the box is opened.
  for (std::size_t length : {23u, 25u}) {
    SCOPED_TRACE(length);
    Exchanged run = exchanged();
    auto accept = read_accept(run.accept);
    accept->identity.nonce.resize(length);
    auto refused = std::move(run.holder).accept(write(*accept));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "malformed pairing message: nonce has the wrong length");
  }
}

TEST(Pairing, TheHolderRefusesAnAcceptUnderAnotherKey) {
  Exchanged run = exchanged();
  // Both runs use the code 123456, but each side draws fresh secrets for each run, so the two keys
  // differ and the other run's Accept doesn't open.
  Exchanged other = exchanged();
  auto refused = std::move(run.holder).accept(other.accept);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the codes did not match");
}

}  // namespace
}  // namespace korvalune::sync::pairing
