// The sync pieces that cost time with large notes: the three-way merge of two 1 MB notes with scattered edits, and
// the secure channel's sealing and framing (CPU only, and a whole message said and heard over 127.0.0.1).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <unistd.h>

#include <filesystem>

#include "notes/create.hpp"
#include "notes/note.hpp"
#include "sync/choose.hpp"
#include "sync/exchange.hpp"
#include "sync/link.hpp"
#include "sync/merge.hpp"
#include "sync/session.hpp"
#include "sync/transfer.hpp"
#include "sync/wire.hpp"

namespace {

using namespace korvalune;
using asio::ip::tcp;

template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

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

// Two ends of a secure channel over 127.0.0.1.
struct LoopbackLink {
  asio::io_context io;
  std::optional<sync::link::PeerLink> a, b;

  LoopbackLink() {
    const auto dialler = random_secret(), listener = random_secret();
    const sync::state::DeviceId vault{};
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io), server(io);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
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
  }

  // Each message said by the dialler and heard by the listener, one after the other.
  void say_and_hear(const std::vector<sync::reconcile::Message>& messages) {
    io.restart();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (const auto& m : messages) (void)co_await sync::reconcile::say(*a, m);
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (std::size_t i = 0; i < messages.size(); ++i) (void)co_await sync::reconcile::hear(*b);
    }, asio::detached);
    io.run();
  }
};

std::size_t bytes_of(const std::vector<sync::reconcile::Message>& messages) {
  std::size_t bytes = 0;
  for (const auto& m : messages) bytes += sync::reconcile::write_message(m).size();
  return bytes;
}

// One 8 MiB message said by the dialler and heard by the listener over 127.0.0.1.
void BM_SayAndHearOverLoopback(benchmark::State& state) {
  LoopbackLink link;
  if (!link.a || !link.b) {
    state.SkipWithError("no link");
    return;
  }
  sync::reconcile::Send send;
  sync::reconcile::NoteBody note;
  note.content.assign(8 * 1024 * 1024, 'x');
  send.notes = {note};
  const std::vector<sync::reconcile::Message> messages{sync::reconcile::Message(std::move(send))};
  const std::size_t bytes = bytes_of(messages);
  for (auto _ : state) {
    link.say_and_hear(messages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SayAndHearOverLoopback)->Unit(benchmark::kMillisecond);

// Two paired devices with one vault over 127.0.0.1: the holder with `notes` notes of about 200 bytes, the other
// empty (a fresh copy for every iteration of the first sync).
class SyncPair {
 public:
  explicit SyncPair(std::size_t notes) {
    dir_ = std::filesystem::temp_directory_path() / ("kvl-sync-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    a_.emplace(must(vault::Vault::create(dir_ / "a.vault")));
    const std::string text(180, 'x');
    std::vector<vault::store::ItemRecord> records;
    records.reserve(notes);
    for (std::size_t i = 0; i < notes; ++i) {
      auto meta = notes::new_note_meta("note " + std::to_string(i), std::nullopt, static_cast<std::int64_t>(i), true);
      records.push_back(must(a_->record(must(vault::model::generate_id()), vault::store::Kind::Note, meta,
                                        std::optional<std::span<const std::uint8_t>>(vault::text_bytes(text)))));
    }
    must(a_->store().put_batch(records));  // one commit: the fill is not what the benchmarks measure
    // The program reads the open vault's note index at start; the holder's is read here, before any timing.
    must(notes::note_tree(*a_));
    fresh_peer();
  }
  ~SyncPair() {
    a_.reset();
    b_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A new empty device for the holder, paired both ways; the holder forgets the earlier one.
  void fresh_peer() {
    if (b_) {
      must(sync::state::unpair(*a_, b_id()));
    }
    b_.reset();
    std::filesystem::remove(dir_ / "b.vault");
    b_.emplace(must(vault::Vault::create(dir_ / "b.vault")));
    must(b_->adopt_header(a_->header()));
    b_secret_ = random_secret();
    pair(*a_, b_id(), b_pub(), "b");
    pair(*b_, a_id(), a_pub(), "a");
  }

  // The messages of a first sync from the holder to the empty device, as the exchange builds them, each with the
  // other device's answer: the offers, the wants, the Sends in batches, and the empty fetches, image batches and acks.
  std::vector<sync::reconcile::Message> first_sync_messages() {
    using namespace sync::reconcile;
    std::vector<Message> out;
    Offer offer;
    offer.notes = must(sync::reconcile::offer(*a_, b_id(), true));
    std::vector<std::string> ids;
    for (const auto& [id, hash] : offer.notes) ids.push_back(id);
    out.emplace_back(std::move(offer));
    out.emplace_back(Offer{});
    out.emplace_back(Want{kProtocolVersion, ids});
    out.emplace_back(Want{});
    auto queue = must(note_outbox(*a_, ids));
    while (!queue.empty()) {
      Send send;
      send.notes = must(queue.next_batch());
      send.more = !queue.empty();
      out.emplace_back(std::move(send));
      out.emplace_back(Send{});
    }
    for (int i = 0; i < 2; ++i) out.emplace_back(Fetch{});
    for (int i = 0; i < 2; ++i) out.emplace_back(Blobs{});
    for (int i = 0; i < 2; ++i) out.emplace_back(Ack{});
    return out;
  }

  // One exchange, the holder dialling.
  void exchange() {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io), server(io);
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    const auto vault_id = a_->header().vault_id;
    const std::vector<sync::session::Key32> paired(1, a_pub());
    bool ok_a = false, ok_b = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto l = co_await sync::link::PeerLink::connect(std::move(client), a_secret_, b_pub(), vault_id);
      if (l) ok_a = (co_await sync::reconcile::exchange(*a_, *l, l->peer_id(), std::nullopt, true, {})).has_value();
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto l = co_await sync::link::PeerLink::accept(std::move(server), b_secret_, vault_id, paired);
      if (l) ok_b = (co_await sync::reconcile::exchange(*b_, *l, l->peer_id(), std::nullopt, false, {})).has_value();
    }, asio::detached);
    io.run();
    if (!ok_a || !ok_b) throw std::runtime_error("the exchange failed");
  }

 private:
  static void pair(vault::Vault& v, const sync::state::DeviceId& id, const sync::session::Key32& pub,
                   std::string name) {
    sync::state::PeerRecord r;
    r.name = std::move(name);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, pub.data(), pub.size());
    r.static_key = hex;
    r.paired_at = "2024-01-01T00:00:00Z";
    must(sync::state::put_peer(v, id, r));
  }
  sync::session::Key32 a_pub() const { return *sync::session::public_key_of(a_secret_); }
  sync::session::Key32 b_pub() const { return *sync::session::public_key_of(b_secret_); }
  sync::state::DeviceId a_id() const { return sync::state::device_id_of(a_pub()); }
  sync::state::DeviceId b_id() const { return sync::state::device_id_of(b_pub()); }

  std::filesystem::path dir_;
  std::optional<vault::Vault> a_, b_;
  sync::session::Key32 a_secret_ = random_secret();
  sync::session::Key32 b_secret_{};
};

// The reference of the first sync: every message of a first sync of 10,000 notes of about 200 bytes (in Sends of 64),
// sealed, sent and read over 127.0.0.1, with nothing applied.
void BM_SealAndSendTheMessagesOfAFirstSync(benchmark::State& state) {
  LoopbackLink link;
  if (!link.a || !link.b) {
    state.SkipWithError("no link");
    return;
  }
  const std::vector<sync::reconcile::Message> messages = SyncPair(10000).first_sync_messages();
  const std::size_t bytes = bytes_of(messages);
  for (auto _ : state) {
    link.say_and_hear(messages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SealAndSendTheMessagesOfAFirstSync)->Unit(benchmark::kMillisecond);

void BM_FirstSyncOfTenThousandNotes(benchmark::State& state) {
  SyncPair pair(10000);
  for (auto _ : state) {
    pair.exchange();
    state.PauseTiming();
    pair.fresh_peer();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstSyncOfTenThousandNotes)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SyncWithNothingChanged(benchmark::State& state) {
  SyncPair pair(10000);
  pair.exchange();
  for (auto _ : state) {
    pair.exchange();
  }
}
BENCHMARK(BM_SyncWithNothingChanged)->Unit(benchmark::kMillisecond);

}  // namespace
