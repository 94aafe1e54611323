/*
 * Sends sync messages between two devices in one process, over real loopback sockets and a
 * completed handshake. Linked builds both ends in its constructor; a test then hands run() one
 * coroutine for each side, and both share one io_context on the test's thread. The coroutines
 * leave their results in locals captured by reference, which the assertions read after run()
 * returns. Well-formed messages go through say, hear and trade, while malformed ones are sent as
 * raw pieces straight on the link.
 */
#include "sync/reconcile/transfer.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

namespace korvalune::sync::reconcile {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

session::Key32 random_secret() {
  session::Key32 k{};
  randombytes_buf(k.data(), k.size());
  return k;
}

// Two linked devices over 127.0.0.1: the dialler (a) and the listener (b).
struct Linked {
  // Declared before the links so that it is destroyed after them, since their sockets belong to
  // this context.
  asio::io_context io;
  std::optional<link::PeerLink> a, b;

  Linked() {
    const auto dialler = random_secret(), listener = random_secret();
    const state::DeviceId vault{};
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io), server(io);
    // The blocking connect returns before accept is called, because the listening socket queues
    // the connection; no second thread is needed.
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    const std::vector<session::Key32> paired(1, *session::public_key_of(dialler));
    // The two halves of the handshake wait for one another, so they must run together. Each
    // closure lives until this statement ends, and its coroutine reads the captures through it, so
    // run() has to finish first.
    run([&]() -> asio::awaitable<void> {
          auto r = co_await link::PeerLink::connect(std::move(client), dialler, *session::public_key_of(listener),
                                                    vault, link::Timeouts{1s, 1s, 2s});
          if (r) a.emplace(std::move(*r));
        }(),
        [&]() -> asio::awaitable<void> {
          auto r = co_await link::PeerLink::accept(std::move(server), listener, vault, paired,
                                                   link::Timeouts{1s, 1s, 2s});
          if (r) b.emplace(std::move(*r));
        }());
  }

  template <class A, class B>
  void run(A first, B second) {
    // A finished run() leaves the context stopped; without the restart, a second call would return
    // at once and run neither coroutine.
    io.restart();
    asio::co_spawn(io, std::move(first), asio::detached);
    asio::co_spawn(io, std::move(second), asio::detached);
    io.run();
  }
};

// What the listener hears when the dialler sends these raw pieces.
std::string heard_from_pieces(const std::vector<Bytes>& pieces) {
  Linked l;
  std::string outcome = "not run";
  l.run(
      [&]() -> asio::awaitable<void> {
        for (const auto& p : pieces) {
          if (!co_await l.a->send(p)) break;
        }
      }(),
      [&]() -> asio::awaitable<void> {
        auto m = co_await hear(*l.b);
        outcome = m ? std::string(kind_name(*m)) : m.error().text();
      }());
  return outcome;
}

// Builds one wire piece: a flag byte, 1 when more pieces follow and 0 for the last, then a part of
// the JSON.
Bytes piece(std::uint8_t flag, std::string_view text) {
  Bytes out{flag};
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

TEST(Trade, TheDiallerSpeaksFirstAndBothHearTheOther) {
  Linked l;
  ASSERT_TRUE(l.a && l.b);
  std::string a_heard, b_heard;
  Offer offer;
  offer.sync_port = 51413;
  const Message from_a = offer, from_b = Ack{1, 5, 6};
  l.run(
      [&]() -> asio::awaitable<void> {
        auto m = co_await trade(*l.a, from_a, true);
        a_heard = m ? debug_text(*m) : m.error().text();
      }(),
      [&]() -> asio::awaitable<void> {
        auto m = co_await trade(*l.b, from_b, false);
        b_heard = m ? debug_text(*m) : m.error().text();
      }());
  EXPECT_EQ(a_heard, "Ack { v: 1, applied_watermark: 5, applied_snapshot_seq: 6 }");
  EXPECT_EQ(b_heard, debug_text(offer));
}

TEST(Hear, JoinsPiecesAndChecksTheVersion) {
  struct Case {
    const char* name;
    std::vector<Bytes> pieces;
    std::string outcome;
  };
  const std::string ready = R"({"t":"Ready","v":1})";
  // The split case cuts after five bytes, {"t":, and closes with a piece holding just its flag, so
  // parsing has to wait until the pieces are joined.
  const std::vector<Case> cases = {
      {"one piece", {piece(0, ready)}, "Ready"},
      {"split, then a bare last flag", {piece(1, ready.substr(0, 5)), piece(1, ready.substr(5)), piece(0, "")}, "Ready"},
      {"version 2", {piece(0, R"({"t":"Begin","v":2})")},
       "the other device sent something unexpected: the other device runs a different Korvalune version (its sync "
       "protocol is 2, this one uses 1); update both to the same version"},
      {"version 0", {piece(0, R"({"t":"Ack","v":0,"applied_watermark":0,"applied_snapshot_seq":0})")},
       "the other device sent something unexpected: the other device runs a different Korvalune version (its sync "
       "protocol is 0, this one uses 1); update both to the same version"},
      {"not a message", {piece(0, "hello")},
       "the other device sent something unexpected: expected value at line 1 column 1"},
      {"empty piece", {Bytes{}}, "malformed wire data: empty message piece"},
      {"flag 2", {piece(2, ready)}, "malformed wire data: unrecognised continuation flag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(heard_from_pieces(c.pieces), c.outcome);
  }
}

TEST(SayAndHear, AMessageOfExactlyTheBoundTravels) {
  // A Send whose JSON is exactly 64 MiB, said and heard over the link.
  Send send;
  NoteBody note;
  note.id = std::string(32, 'a');
  send.notes = {note};
  const std::size_t base = write_message(send).size();
  // Each x adds exactly one byte, as JSON does not escape it, so the length measured with empty
  // content gives the filler needed to reach the bound.
  send.notes[0].content.assign(wire::kMaxMessage - base, 'x');
  ASSERT_EQ(write_message(send).size(), wire::kMaxMessage);
  const Message message = std::move(send);

  Linked l;
  bool said = false;
  std::size_t heard = 0;
  l.run(
      [&]() -> asio::awaitable<void> {
        auto r = co_await say(*l.a, message);
        said = r.has_value();
      }(),
      [&]() -> asio::awaitable<void> {
        auto m = co_await hear(*l.b);
        if (m) heard = std::get<Send>(*m).notes[0].content.size();
      }());
  EXPECT_TRUE(said);
  EXPECT_EQ(heard, wire::kMaxMessage - base);
}

}  // namespace
}  // namespace korvalune::sync::reconcile
