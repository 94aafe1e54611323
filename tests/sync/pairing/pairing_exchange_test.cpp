/*
 * Runs the whole pairing exchange in memory, with serve_offer() as the holder and join_exchange()
 * as the joiner. The two talk over pipes made of a pair of channels, and an accept coroutine hands
 * the holder one pipe end after another, much as a listening socket would. All coroutines share
 * one io_context on one thread, so plain locals can carry state between them. The fixture collects
 * what both sides ended with and reads the log file for the failures the holder reported.
 */
#include "sync/pairing/pairing_exchange.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/logging.hpp"
#include "support/temp_dir.hpp"
#include "sync/pairing/pairing_fixtures.hpp"

namespace korvalune::sync::pairing {
namespace {

using fixtures::identity_named;
using fixtures::kNow;
using ::testing::HasSubstr;

using Channel = asio::experimental::channel<void(asio::error_code, Bytes)>;

// The text given here is what later appears in the holder's log line after "failed:".
struct PipeError {
  std::string detail;
  [[nodiscard]] std::string text() const { return detail; }
};

// One end of an in-memory connection; closing an end (or dropping it) closes what the other end reads.
class PipeEnd {
 public:
  PipeEnd(std::shared_ptr<Channel> in, std::shared_ptr<Channel> out) : in_(std::move(in)), out_(std::move(out)) {}
  // Moving empties the source's pointers, which is why the destructor tests out_: a moved-from end
  // must not close a channel that now belongs to another. Declaring the move also rules out
  // copies, so each end has a single owner.
  PipeEnd(PipeEnd&&) = default;
  ~PipeEnd() {
    if (out_) out_->close();
  }

  // Copies the bytes into the channel, so the caller's buffer is needed only until the send
  // completes. With as_tuple a closed channel comes back as a value and not as an exception. When
  // the channel's buffer is full, the send waits for the reader.
  asio::awaitable<std::expected<void, PipeError>> send(std::span<const std::uint8_t> bytes) {
    auto [error] = co_await out_->async_send(asio::error_code{}, Bytes(bytes.begin(), bytes.end()),
                                             asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return std::unexpected(PipeError{"the connection closed"});
    co_return std::expected<void, PipeError>{};
  }
  asio::awaitable<std::expected<Bytes, PipeError>> recv() {
    auto [error, bytes] = co_await in_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (error) co_return std::unexpected(PipeError{"the connection closed"});
    co_return std::move(bytes);
  }

 private:
  std::shared_ptr<Channel> in_;
  std::shared_ptr<Channel> out_;
};

// Crosses the two channels, so that what one end writes the other reads. Each direction buffers up
// to four messages, so a sender can go ahead before anyone reads.
std::pair<PipeEnd, PipeEnd> pipe(asio::io_context& io) {
  auto a_to_b = std::make_shared<Channel>(io, 4);
  auto b_to_a = std::make_shared<Channel>(io, 4);
  return {PipeEnd(b_to_a, a_to_b), PipeEnd(a_to_b, b_to_a)};
}

class PairingExchange : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(diagnostics::start_logging(logs_.path(), false)); }

  // The callback captures this and writes to recorded_, so the session must not outlive the
  // fixture. It always reports success; refusals by the callback are tested with the holder
  // session.
  HolderSession session() {
    HeaderClone header;
    header.vault_id = testkit::id_of(9);
    header.addressing_key = Bytes(32, 8);
    auto holder = Holder::create(std::move(header), identity_named("Holder", 1, 51413), kNow);
    EXPECT_TRUE(holder);
    return HolderSession(std::move(*holder), [this](const DeviceIdentity& joiner, const asio::ip::address&) -> Status {
      recorded_.push_back(joiner.name);
      return {};
    });
  }

  // Serves the offer to joiners that come one after the other (the next connects once the one before has ended,
  // and only while the code has attempts left): each entry is the code a joiner types, or none for a connection
  // that closes without a word. With no entry at all, accepting fails at once; once they are used up, no further
  // connection comes. Returns the holder's result; the joiners' results land in joined_.
  Result<std::string> serve(HolderSession& s, std::deque<std::optional<std::string>> joiners) {
    asio::io_context io;
    std::optional<Result<std::string>> result;
    bool joining = false, any = false;
    auto accept = [&]() -> asio::awaitable<Result<std::pair<PipeEnd, asio::ip::tcp::endpoint>>> {
      // Waits while a joiner is still busy, none is left, or the code has no attempts left.
      // Polling with a 1 ms timer gives the joiner's coroutine its turn on the shared thread. The
      // wait ends early only when the timer is cancelled.
      while (joining || joiners.empty() || s.holder().attempts_left() == 0) {
        if (!any) co_return fail("no more connections");
        asio::steady_timer pause(io, std::chrono::milliseconds(1));
        auto [ended] = co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
        if (ended) co_return fail("no more connections");  // the holder stopped accepting
      }
      any = true;
      auto code = joiners.front();
      joiners.pop_front();
      auto [holder_end, joiner_end] = pipe(io);
      // Without a code nothing is spawned, and joiner_end is destroyed when this coroutine
      // finishes. That closes the channel the holder reads from, so it sees a connection that
      // ended in silence.
      if (code) {
        // Set before the spawn, so the next accept already waits for this joiner, even if its
        // coroutine has not begun to run.
        joining = true;
        asio::co_spawn(
            io,
            [this, &joining, code = *code, end = std::move(joiner_end)]() mutable -> asio::awaitable<void> {
              joined_.push_back(co_await join_exchange(end, code, identity_named("Joiner", 2)));
              joining = false;
            },
            asio::detached);
      }
      co_return std::pair<PipeEnd, asio::ip::tcp::endpoint>(std::move(holder_end), remote_);
    };
    // The lambda itself is passed, not the awaitable it returns, so co_spawn keeps the captures
    // alive as long as the coroutine runs. The fixed clock keeps the offer from expiring during
    // the test.
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await serve_offer(s, accept, [] { return kNow; }); },
        asio::detached);
    // Returns once no work is left. If the holder were stuck with nothing pending, result would
    // still be empty, and the check below reports that.
    io.run();
    EXPECT_TRUE(result);
    return result ? std::move(*result) : fail("the holder never ended");
  }

  // Flushes first, since lines still buffered by the logger would be missing from the file.
  std::string log_text() {
    diagnostics::flush_log();
    return testkit::read_file_bytes(logs_.file("korvalune.log"));
  }

  testkit::TempDir logs_;
  std::vector<std::string> recorded_;
  std::vector<Result<Joined>> joined_;
  asio::ip::tcp::endpoint remote_{asio::ip::make_address("127.0.0.1"), 40000};
};

TEST_F(PairingExchange, BothSidesPair) {
  HolderSession s = session();
  auto result = serve(s, {std::string(s.holder().code())});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Joiner");
  EXPECT_EQ(recorded_, std::vector<std::string>{"Joiner"});
  ASSERT_EQ(joined_.size(), 1u);
  ASSERT_TRUE(joined_[0]) << joined_[0].error();
  EXPECT_EQ(joined_[0]->holder, identity_named("Holder", 1, 51413));
  EXPECT_EQ(joined_[0]->header.vault_id, testkit::id_of(9));
}

TEST_F(PairingExchange, SilentConnectionsSpendNoAttempt) {
  HolderSession s = session();
  auto result = serve(s, {std::nullopt, std::nullopt, std::nullopt, std::string(s.holder().code())});
  ASSERT_TRUE(result) << result.error();
  // Three attempts minus the one the successful joiner used leaves 2; the three silent connections
  // cost nothing.
  EXPECT_EQ(s.holder().attempts_left(), 2);
  EXPECT_THAT(log_text(), HasSubstr("sync: pairing attempt from 127.0.0.1:40000 failed: the connection closed"));
}

TEST_F(PairingExchange, ThreeWrongCodesEndTheOffer) {
  HolderSession s = session();
  // Codes are random, so the wrong one is chosen to differ from the real one.
  const std::string wrong = s.holder().code() == "111111" ? "222222" : "111111";
  auto result = serve(s, {wrong, wrong, wrong, std::string(s.holder().code())});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Too many attempts — show a new code");
  EXPECT_TRUE(recorded_.empty());
  ASSERT_EQ(joined_.size(), 3u);  // the fourth joiner is never accepted
  for (const auto& joined : joined_) {
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), "the codes did not match");
  }
}

TEST_F(PairingExchange, LogsIpv6RemotesInBrackets) {
  remote_ = asio::ip::tcp::endpoint(asio::ip::make_address("fe80::1"), 40000);
  HolderSession s = session();
  ASSERT_TRUE(serve(s, {std::nullopt, std::string(s.holder().code())}));
  EXPECT_THAT(log_text(), HasSubstr("sync: pairing attempt from [fe80::1]:40000 failed: the connection closed"));
}

// A connection that never sends its Hello holds up no joiner that comes after it.
TEST_F(PairingExchange, AConnectionThatStaysSilentHoldsUpNoOther) {
  HolderSession s = session();
  asio::io_context io;
  std::optional<Result<std::string>> result;
  // silent_joiner stays in scope to the end of the test. Were it dropped, its channel would close
  // and the holder would see a closed connection instead of a silent one.
  auto [silent_holder, silent_joiner] = pipe(io);
  auto [holder_end, joiner_end] = pipe(io);
  std::deque<PipeEnd> connections;
  connections.push_back(std::move(silent_holder));
  connections.push_back(std::move(holder_end));
  auto accept = [&]() -> asio::awaitable<Result<std::pair<PipeEnd, asio::ip::tcp::endpoint>>> {
    if (connections.empty()) {
      // Once both connections are handed out, accepting waits on a timer that never fires. The
      // io.run() below can therefore return only if serve_offer() cancels this wait, and the
      // silent read too, after pairing.
      asio::steady_timer never(io, asio::steady_timer::time_point::max());
      co_await never.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      co_return fail("no more connections");
    }
    PipeEnd next = std::move(connections.front());
    connections.pop_front();
    co_return std::pair<PipeEnd, asio::ip::tcp::endpoint>(std::move(next), remote_);
  };
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { result = co_await serve_offer(s, accept, [] { return kNow; }); },
      asio::detached);
  asio::co_spawn(
      io,
      [&, end = std::move(joiner_end)]() mutable -> asio::awaitable<void> {
        joined_.push_back(co_await join_exchange(end, s.holder().code(), identity_named("Joiner", 2)));
      },
      asio::detached);
  io.run();
  ASSERT_TRUE(result);
  ASSERT_TRUE(*result) << result->error();
  EXPECT_EQ(**result, "Joiner");
  ASSERT_EQ(joined_.size(), 1u);
  EXPECT_TRUE(joined_[0]) << joined_[0].error();
}

TEST_F(PairingExchange, AnAcceptFailureEndsTheOfferWithItsText) {
  HolderSession s = session();
  // With no joiners the accept coroutine fails on its first call, before any connection exists,
  // and that text becomes the result of the offer.
  auto result = serve(s, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "no more connections");
}

}  // namespace
}  // namespace korvalune::sync::pairing
