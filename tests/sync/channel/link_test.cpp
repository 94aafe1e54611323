/*
 * Tests the sync connection from the bottom up over real loopback sockets: frames with a four-byte
 * length, then the handshake and sealed pieces of PeerLink, then the cutting and joining of
 * messages. A network test gives one coroutine per side to Loopback::run, which drives both on the
 * calling thread until no work is left, and checks the captured results afterwards. The limits
 * nest: a frame carries up to 65535 bytes, a sealed piece up to 65519, and a piece up to 65518
 * bytes of the message after its flag byte.
 */
#include "sync/channel/link.hpp"

#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include "sync/channel/wire.hpp"
#include "sync/records/state.hpp"

namespace korvalune::sync::link {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// A connected pair of sockets on 127.0.0.1 (ephemeral port).
struct Loopback {
  // Declared before the sockets, which are built on it and must be destroyed before it.
  asio::io_context io;
  tcp::socket client{io};
  tcp::socket server{io};
  Loopback() {
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    // The acceptor is already listening, so the system completes this connect before accept is
    // called, and both blocking calls can run on one thread.
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  // Runs both coroutines to completion.
  template <class A, class B>
  void run(A a, B b) {
    // detached drops an exception that leaves a coroutine, so outcomes have to reach the test
    // through captured variables.
    asio::co_spawn(io, std::move(a), asio::detached);
    asio::co_spawn(io, std::move(b), asio::detached);
    // Returns when nothing is pending and leaves io stopped; a second run on the same Loopback
    // needs io.restart() first.
    io.run();
  }
};

// Short limits for tests that wait for a timeout. The delays in
// SilenceEndsAReceiveButSlowDataDoesNot are chosen around them: 120 ms stays under the 200 ms
// limit, 500 ms goes past it.
Timeouts quick() { return Timeouts{200ms, 200ms, 300ms}; }

// The bytes are taken by value, so they live in the coroutine frame while the write is pending;
// the asio buffer only points at them.
asio::awaitable<void> write_raw(tcp::socket& s, Bytes bytes) {
  co_await asio::async_write(s, asio::buffer(bytes), asio::use_awaitable);
}

TEST(Framed, FramesRoundTripAndSizeLimits) {
  Loopback lo;
  std::vector<Bytes> received;
  std::string too_large;
  bool sent_ok = false;
  Framed a(std::move(lo.client)), b(std::move(lo.server));
  // The lambdas are temporaries that live until run returns, so their captures stay valid while
  // the coroutines are suspended.
  lo.run(
      [&]() -> asio::awaitable<void> {
        auto empty = co_await a.send(Bytes());
        auto full = co_await a.send(Bytes(65535, 9));
        // One byte over the limit. The refusal must put nothing on the wire: the reader's third
        // frame has to be the 3-byte one sent next.
        auto refused = co_await a.send(Bytes(65536));
        too_large = refused.error().text();
        auto small = co_await a.send(Bytes(3, 1));
        sent_ok = empty && full && small;
      }(),
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          auto got = co_await b.recv();
          // A failed receive is recorded as a single 0xEE byte, which equals none of the expected
          // frames.
          received.push_back(got ? std::move(*got) : Bytes(1, 0xEE));
        }
      }());
  ASSERT_EQ(received.size(), 3u);
  EXPECT_TRUE(received[0].empty());
  EXPECT_EQ(received[1], Bytes(65535, 9));
  EXPECT_EQ(received[2], Bytes(3, 1));
  EXPECT_TRUE(sent_ok);
  EXPECT_EQ(too_large, "frame claims 65536 bytes, over the 65535 limit");
}

// Several frames in one write read back one by one; a payload over the limit refuses the whole write. Frames go out
// without delay (no Nagle), so a short tail never waits for the peer's acknowledgement.
TEST(Framed, SendsSeveralFramesInOneWriteWithoutDelay) {
  Loopback lo;
  Framed a(std::move(lo.client)), b(std::move(lo.server));
  asio::ip::tcp::no_delay no_delay;
  a.socket().get_option(no_delay);
  EXPECT_TRUE(no_delay.value());
  std::vector<Bytes> received;
  std::string too_large;
  lo.run(
      [&]() -> asio::awaitable<void> {
        // The first payload is within the limit but must not go out either, or the reader would
        // get its 2 bytes ahead of the empty frame.
        const std::vector<Bytes> oversized{Bytes(2, 7), Bytes(65536)};
        too_large = (co_await a.send_all(oversized)).error().text();
        const std::vector<Bytes> frames{Bytes(), Bytes(65535, 9), Bytes(3, 1)};
        (void)co_await a.send_all(frames);
      }(),
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
          auto got = co_await b.recv();
          received.push_back(got ? std::move(*got) : Bytes(1, 0xEE));
        }
      }());
  EXPECT_EQ(too_large, "frame claims 65536 bytes, over the 65535 limit");
  EXPECT_EQ(received, (std::vector<Bytes>{Bytes(), Bytes(65535, 9), Bytes(3, 1)}));
}

struct RawCase {
  const char* name;
  Bytes bytes;  // written by the peer, which then closes
  std::vector<std::string> expected;  // results of successive receives
};

TEST(Framed, ReadsWhatThePeerWrote) {
  // The length is big-endian: {0, 0, 0, 2} announces 2 bytes, while {0, 1, 0, 0} is 1 * 65536, one
  // over the limit, and is refused although no payload follows.
  const std::vector<RawCase> cases = {
      {"empty frame", {0, 0, 0, 0}, {"ok:0", "the connection closed"}},
      {"two frames in one read", {0, 0, 0, 1, 7, 0, 0, 0, 2, 8, 9}, {"ok:1", "ok:2", "the connection closed"}},
      {"header over the limit", {0, 1, 0, 0}, {"frame claims 65536 bytes, over the 65535 limit"}},
      {"closed inside the header", {0, 0}, {"the connection closed"}},
      {"closed inside the payload", {0, 0, 0, 5, 1, 2}, {"the connection closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loopback lo;
    std::vector<std::string> got;
    Framed b(std::move(lo.server), quick());
    lo.run(
        [&]() -> asio::awaitable<void> {
          co_await write_raw(lo.client, c.bytes);
          // The bytes already written still arrive before the end of the stream, so the receiver
          // gets the complete frames first and the close after them.
          lo.client.close();
        }(),
        [&]() -> asio::awaitable<void> {
          for (std::size_t i = 0; i < c.expected.size(); ++i) {
            auto r = co_await b.recv();
            got.push_back(r ? "ok:" + std::to_string(r->size()) : r.error().text());
          }
        }());
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Framed, SilenceEndsAReceiveButSlowDataDoesNot) {
  Loopback lo;
  std::string outcome;
  bool slow_ok = false;
  Framed b(std::move(lo.server), quick());
  lo.run(
      [&]() -> asio::awaitable<void> {
        // One frame dribbled out a byte at a time, each within the read limit; then silence.
        asio::steady_timer t(lo.io);
        // Six bytes at 120 ms each take about 720 ms, well over the 200 ms limit, so the limit has
        // to start anew whenever data arrives.
        const Bytes frame = {0, 0, 0, 2, 5, 6};
        for (std::size_t i = 0; i < frame.size(); ++i) {
          t.expires_after(120ms);
          co_await t.async_wait(asio::use_awaitable);
          co_await write_raw(lo.client, Bytes(1, frame[i]));
        }
        t.expires_after(500ms);
        co_await t.async_wait(asio::use_awaitable);
      }(),
      [&]() -> asio::awaitable<void> {
        auto first = co_await b.recv();
        slow_ok = first && first->size() == 2 && (*first)[1] == 6;
        auto second = co_await b.recv();
        outcome = second ? "data" : second.error().text();
      }());
  EXPECT_TRUE(slow_ok);
  EXPECT_EQ(outcome, "the other device stopped responding");
}

TEST(Framed, APeerThatStopsReadingIsCutOffByTheWriteLimit) {
  Loopback lo;
  std::string outcome = "never refused";
  Framed a(std::move(lo.client), quick());
  lo.run(
      [&]() -> asio::awaitable<void> {
        // The server socket stays open in lo but nobody reads it, so the buffers fill and a send
        // stalls. All 4000 frames would be about 262 MB.
        const Bytes frame(65535, 1);
        for (int i = 0; i < 4000; ++i) {  // far more than the socket buffers hold
          auto sent = co_await a.send(frame);
          if (!sent) {
            outcome = sent.error().text();
            break;
          }
        }
      }(),
      []() -> asio::awaitable<void> { co_return; }());
  EXPECT_EQ(outcome, "the other device stopped responding");
}

session::Key32 random_secret() {
  session::Key32 k{};
  randombytes_buf(k.data(), k.size());
  return k;
}

struct Devices {
  session::Key32 dialler = random_secret();
  session::Key32 listener = random_secret();
  state::DeviceId vault{};
  session::Key32 dialler_pub() const { return *session::public_key_of(dialler); }
  session::Key32 listener_pub() const { return *session::public_key_of(listener); }
};

// Runs a handshake; the two sides' outcomes as texts ("ok" or the error).
struct HandshakeOutcome {
  std::string dialler, listener;
  std::optional<PeerLink> a, b;
};

// Moves both sockets out of lo, so a Loopback serves one handshake. The dialler's vault id is a
// separate argument so that a test can let it name a vault other than the listener's.
HandshakeOutcome handshake(Loopback& lo, const Devices& d, state::DeviceId dialler_vault,
                           std::vector<session::Key32> paired) {
  HandshakeOutcome out;
  lo.run(
      [&]() -> asio::awaitable<void> {
        auto r = co_await PeerLink::connect(std::move(lo.client), d.dialler, d.listener_pub(), dialler_vault, quick());
        out.dialler = r ? "ok" : r.error().text();
        // The link is moved out to keep the connection open after the coroutine ends.
        if (r) {
          out.a.emplace(std::move(*r));
        }
      }(),
      [&]() -> asio::awaitable<void> {
        auto r = co_await PeerLink::accept(std::move(lo.server), d.listener, d.vault, paired, quick());
        out.listener = r ? "ok" : r.error().text();
        if (r) {
          out.b.emplace(std::move(*r));
        }
      }());
  return out;
}

TEST(PeerLink, CarriesPiecesUpToTheSealingLimit) {
  Devices d;
  Loopback lo;
  auto hs = handshake(lo, d, d.vault, {d.dialler_pub()});
  ASSERT_EQ(hs.dialler, "ok");
  ASSERT_EQ(hs.listener, "ok");
  EXPECT_EQ(hs.a->peer_id(), state::device_id_of(d.listener_pub()));
  EXPECT_EQ(hs.b->peer_id(), state::device_id_of(d.dialler_pub()));

  std::vector<std::size_t> sizes;
  std::string refused;
  bool sent_ok = false;
  lo.io.restart();
  lo.run(
      [&]() -> asio::awaitable<void> {
        auto empty = co_await hs.a->send(Bytes());
        // The largest piece: 65535 - 65519 leaves 16 bytes of the frame for sealing.
        auto full = co_await hs.a->send(Bytes(65519, 1));
        sent_ok = empty && full;
        auto r = co_await hs.a->send(Bytes(65520));
        refused = r.error().text();
      }(),
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 2; ++i) {
          auto got = co_await hs.b->recv();
          // 999999 marks a failed receive, as no piece can be that large.
          sizes.push_back(got ? got->size() : 999999);
        }
      }());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 65519}));
  EXPECT_TRUE(sent_ok);
  EXPECT_EQ(refused, "message of 65520 bytes exceeds 65519");
}

TEST(PeerLink, RefusesUnpairedDiallersAndForeignVaults) {
  Devices d;
  {
    Loopback lo;
    auto hs = handshake(lo, d, d.vault, {});
    EXPECT_EQ(hs.listener, "the device on the other end is not paired with this vault");
    // The reason stays on the listener's side; the dialler sees only a closed connection.
    EXPECT_EQ(hs.dialler, "the connection closed");
  }
  {
    Loopback lo;
    state::DeviceId foreign{};
    // One differing byte makes the vault ids unequal. The dialler's key is paired here, so the
    // vault id alone causes the failure.
    foreign[15] = 0x42;
    auto hs = handshake(lo, d, foreign, {d.dialler_pub()});
    EXPECT_EQ(hs.listener, "the secure channel could not be established");
    EXPECT_EQ(hs.dialler, "the connection closed");
  }
}

TEST(PeerLink, ASilentDiallerTimesOut) {
  Devices d;
  Loopback lo;
  std::string outcome;
  // Only the handshake limit, the third value, is short, so the error must come from it and not
  // from a single read or write.
  const Timeouts limits{5s, 5s, 300ms};
  const std::vector<session::Key32> paired(1, d.dialler_pub());
  lo.run(
      [&]() -> asio::awaitable<void> {
        // Stays silent for twice the handshake limit. The client socket remains open in lo, so the
        // listener meets silence, not a close.
        asio::steady_timer t(lo.io, 600ms);
        co_await t.async_wait(asio::use_awaitable);
      }(),
      [&]() -> asio::awaitable<void> {
        auto r = co_await PeerLink::accept(std::move(lo.server), d.listener, d.vault, paired, limits);
        outcome = r ? "ok" : r.error().text();
      }());
  EXPECT_EQ(outcome, "the other device did not complete the handshake in time");
}

TEST(PairedKey, ChecksLengthAndDeviceId) {
  const auto pub = *session::public_key_of(random_secret());
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, pub.data(), pub.size());
  const auto id = state::device_id_of(pub);
  EXPECT_EQ(paired_key(id, hex).value(), pub);
  EXPECT_EQ(paired_key(id, std::string(hex, 62)).error(), "a device key should be 64 hex characters, got 62");
  EXPECT_EQ(paired_key(id, std::string(62, 'a') + "zz").error(), "a device key is not valid hex");
  // The key is well formed here, but the id derived from it is not the given one.
  EXPECT_EQ(paired_key(state::DeviceId{}, hex).error(), "static key does not match the device id");
}

TEST(SplitMessage, CutsAtThePieceSize) {
  struct Case {
    std::size_t length;
    std::vector<std::pair<std::size_t, std::uint8_t>> pieces;  // size, flag
  };
  // Flag 1 means more pieces follow, 0 marks the last. 65519 bytes give a full piece (1 + 65518)
  // and one of 1 + 1 = 2 bytes; 131036 bytes fill two pieces exactly, with no empty third. An
  // empty message is still one bare flag.
  for (const auto& c : std::vector<Case>{{0, {{1, 0}}},
                                         {65518, {{65519, 0}}},
                                         {65519, {{65519, 1}, {2, 0}}},
                                         {2 * 65518, {{65519, 1}, {65519, 0}}}}) {
    SCOPED_TRACE(c.length);
    auto pieces = wire::split_message(Bytes(c.length, 3));
    ASSERT_EQ(pieces.size(), c.pieces.size());
    wire::MessageJoiner joiner;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].size(), c.pieces[i].first);
      EXPECT_EQ(pieces[i][0], c.pieces[i].second);
      // add returns true only for the piece that completes the message.
      EXPECT_EQ(joiner.add(pieces[i]).value(), i + 1 == pieces.size());
    }
    EXPECT_EQ(joiner.take(), Bytes(c.length, 3));
  }
}

TEST(MessageJoiner, EnforcesTheMessageBoundAndPieceForm) {
  Bytes piece(65519, 0);
  piece[0] = 1;
  // Adds as many full, non-final pieces as fit in total. A failed ASSERT leaves only this lambda,
  // not the test.
  auto fill = [&](wire::MessageJoiner& j, std::size_t total) {
    for (std::size_t have = 0; have + 65518 <= total; have += 65518) {
      ASSERT_FALSE(j.add(piece).value());
    }
  };
  const std::size_t full = 1024 * 65518;  // 67,090,432
  // 67,108,864 - 67,090,432 = 18,432 bytes are left after 1024 full pieces. With its flag byte, a
  // last piece of rest + 1 lands exactly on the bound, and rest + 2 goes one byte over.
  const std::size_t rest = wire::kMaxMessage - full;
  {
    wire::MessageJoiner j;
    fill(j, full);
    Bytes last(rest + 1, 0);
    EXPECT_TRUE(j.add(last).value());
    EXPECT_EQ(j.take().size(), 67108864u);
  }
  {
    wire::MessageJoiner j;
    fill(j, full);
    Bytes last(rest + 2, 0);
    EXPECT_EQ(j.add(last).error().text(), "message reached 67108865 bytes, over the 67108864 limit");
  }
  {
    wire::MessageJoiner j;
    ASSERT_FALSE(j.add(Bytes{1, 5}).value());
    EXPECT_TRUE(j.add(Bytes{0}).value());  // a bare last flag completes the message
    EXPECT_EQ(j.take(), Bytes{5});
  }
  wire::MessageJoiner j;
  EXPECT_EQ(j.add(Bytes{}).error().text(), "malformed wire data: empty message piece");
  // The same joiner is used after a refused piece and must still name the new fault, here a flag
  // that is neither 0 nor 1.
  EXPECT_EQ(j.add(Bytes{2, 1}).error().text(), "malformed wire data: unrecognised continuation flag");
}

}  // namespace
}  // namespace korvalune::sync::link
