// The sync pieces that cost time with large notes: the three-way merge of two 1 MB notes with scattered edits, and
// the secure channel's sealing and framing (CPU only, and a whole message said and heard over 127.0.0.1).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "sync/link.hpp"
#include "sync/merge.hpp"
#include "sync/session.hpp"
#include "sync/transfer.hpp"
#include "sync/wire.hpp"

namespace {

using namespace korvalune;
using asio::ip::tcp;

// About 1 MB in lines of 64 bytes; every `every`-th line, from `offset`, replaced.
std::string note_text(std::size_t lines, std::size_t every, std::size_t offset, char mark) {
  std::string out;
  out.reserve(lines * 64);
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line = "line " + std::to_string(i) + " of a long note with scattered edits ";
    if (every != 0 && i % every == offset) {
      line += std::string(1, mark) + " changed";
    }
    line.resize(63, '.');
    out += line;
    out.push_back('\n');
  }
  return out;
}

void BM_MergeTwoMegabyteNotesWithScatteredEdits(benchmark::State& state) {
  const std::size_t lines = 16384;  // 1 MiB
  const std::string base = note_text(lines, 0, 0, ' ');
  const std::string ours = note_text(lines, 100, 10, 'A');
  const std::string theirs = note_text(lines, 100, 60, 'B');
  for (auto _ : state) {
    auto merged = sync::merge::merge_text(ours, theirs, base);
    if (merged.kind != sync::merge::TextMerge::Kind::Merged) {
      state.SkipWithError("the edits did not merge");
      break;
    }
    benchmark::DoNotOptimize(merged.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (ours.size() + theirs.size())));
}
BENCHMARK(BM_MergeTwoMegabyteNotesWithScatteredEdits)->Unit(benchmark::kMillisecond);

sync::session::Key32 random_secret() {
  sync::session::Key32 k{};
  randombytes_buf(k.data(), k.size());
  return k;
}

// Sealing full pieces and building their frames, without a socket.
void BM_SealAndFrameFullPieces(benchmark::State& state) {
  const auto a = random_secret(), b = random_secret();
  const sync::state::DeviceId vault{};
  auto [init, first] = *sync::session::Initiator::start(a, *sync::session::public_key_of(b), vault);
  const auto a_pub = *sync::session::public_key_of(a);
  auto accepted = *sync::session::Responder(sync::session::prologue(vault), b).accept(first, std::span(&a_pub, 1));
  auto session = *std::move(init).finish(accepted.first);
  const Bytes message(8 * 1024 * 1024, 0x5a);
  for (auto _ : state) {
    for (std::size_t i = 0, n = sync::wire::piece_count(message.size()); i < n; ++i) {
      auto sealed = *session.seal(sync::wire::piece_at(message, i));
      Bytes frame(4 + sealed.size());
      frame[2] = static_cast<std::uint8_t>(sealed.size() >> 8);
      frame[3] = static_cast<std::uint8_t>(sealed.size());
      std::copy(sealed.begin(), sealed.end(), frame.begin() + 4);
      benchmark::DoNotOptimize(frame.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_SealAndFrameFullPieces)->Unit(benchmark::kMillisecond);

// One 8 MiB message said by the dialler and heard by the listener over 127.0.0.1.
void BM_SayAndHearOverLoopback(benchmark::State& state) {
  asio::io_context io;
  const auto dialler = random_secret(), listener = random_secret();
  const sync::state::DeviceId vault{};
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io), server(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(server);
  std::optional<sync::link::PeerLink> a, b;
  const std::vector<sync::session::Key32> paired(1, *sync::session::public_key_of(dialler));
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto r = co_await sync::link::PeerLink::connect(std::move(client), dialler,
                                                    *sync::session::public_key_of(listener), vault);
    if (r) a.emplace(std::move(*r));
  }, asio::detached);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto r = co_await sync::link::PeerLink::accept(std::move(server), listener, vault, paired);
    if (r) b.emplace(std::move(*r));
  }, asio::detached);
  io.run();
  if (!a || !b) {
    state.SkipWithError("no link");
    return;
  }
  sync::reconcile::Send send;
  sync::reconcile::NoteBody note;
  note.content.assign(8 * 1024 * 1024, 'x');
  send.notes = {note};
  const sync::reconcile::Message message = std::move(send);
  const std::size_t bytes = sync::reconcile::write_message(message).size();
  for (auto _ : state) {
    io.restart();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { (void)co_await sync::reconcile::say(*a, message); },
                   asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { (void)co_await sync::reconcile::hear(*b); }, asio::detached);
    io.run();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SayAndHearOverLoopback)->Unit(benchmark::kMillisecond);

}  // namespace
