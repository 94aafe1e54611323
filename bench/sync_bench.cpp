// The sync pieces that cost time with large notes: the three-way merge of two 1 MB notes with scattered edits, and
// the secure channel's sealing and framing (CPU only, and a whole message said and heard over 127.0.0.1).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "notes/create.hpp"
#include "notes/note.hpp"
#include "sync/channel/identity.hpp"
#include "sync/channel/link.hpp"
#include "sync/channel/session.hpp"
#include "sync/channel/wire.hpp"
#include "sync/reconcile/choose.hpp"
#include "sync/reconcile/exchange.hpp"
#include "sync/reconcile/merge.hpp"
#include "sync/reconcile/transfer.hpp"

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

// Two paired devices with one vault over 127.0.0.1: the holder with `notes` notes of about `note_bytes` bytes (the
// body and its metadata), the other empty (a fresh copy for every iteration of the first sync).
class SyncPair {
 public:
  SyncPair(std::size_t notes, std::size_t note_bytes) {
    dir_ = std::filesystem::temp_directory_path() / ("kvl-sync-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    a_.emplace(must(vault::Vault::create(dir_ / "a.vault")));
    const std::string text(note_bytes - 20, 'x');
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

  // The two devices as two data folders for kvl-host, each with its vault at the default place and its key in its
  // device.keys; the vaults are closed here.
  void write_data_folders(const std::filesystem::path& a_dir, const std::filesystem::path& b_dir) {
    for (const auto& [dir, vault, secret] : {std::tuple{a_dir, &*a_, &a_secret_}, std::tuple{b_dir, &*b_, &b_secret_}}) {
      std::filesystem::create_directories(dir);
      sync::identity::DeviceKeyFile keys(sync::identity::DeviceKeyFile::beside_config(dir / "config.json"), *vault);
      must(keys.store(*secret));
      must(sync::state::establish_identity(*vault, *sync::session::public_key_of(*secret)));
    }
    a_.reset();
    b_.reset();
    std::filesystem::rename(dir_ / "a.vault", a_dir / "korvalune.vault");
    std::filesystem::rename(dir_ / "b.vault", b_dir / "korvalune.vault");
  }
  std::string b_hex_id() const {
    char hex[33];
    const auto id = b_id();
    sodium_bin2hex(hex, sizeof hex, id.data(), id.size());
    return hex;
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

// Notes of about 200 bytes, whose Sends fit in one piece or two, and of about 2 KB, whose Sends take a dozen.
constexpr std::int64_t kSmallNote = 200;
constexpr std::int64_t kLargeNote = 2000;

// The reference of the first sync: every message of a first sync of 10,000 notes (in Sends of 64), sealed, sent
// and read over 127.0.0.1, with nothing applied.
void BM_SealAndSendTheMessagesOfAFirstSync(benchmark::State& state) {
  LoopbackLink link;
  if (!link.a || !link.b) {
    state.SkipWithError("no link");
    return;
  }
  const std::vector<sync::reconcile::Message> messages =
      SyncPair(10000, static_cast<std::size_t>(state.range(0))).first_sync_messages();
  const std::size_t bytes = bytes_of(messages);
  for (auto _ : state) {
    link.say_and_hear(messages);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SealAndSendTheMessagesOfAFirstSync)->Arg(kSmallNote)->Arg(kLargeNote)->Unit(benchmark::kMillisecond);

void BM_FirstSyncOfTenThousandNotes(benchmark::State& state) {
  SyncPair pair(10000, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    pair.exchange();
    state.PauseTiming();
    pair.fresh_peer();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstSyncOfTenThousandNotes)
    ->Arg(kSmallNote)
    ->Arg(kLargeNote)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_SyncWithNothingChanged(benchmark::State& state) {
  SyncPair pair(10000, static_cast<std::size_t>(state.range(0)));
  pair.exchange();
  for (auto _ : state) {
    pair.exchange();
  }
}
BENCHMARK(BM_SyncWithNothingChanged)->Arg(kSmallNote)->Arg(kLargeNote)->Unit(benchmark::kMillisecond);

// kvl-host (beside the bench folder) as a child process, one request at a time.
class HostProcess {
 public:
  explicit HostProcess(const std::filesystem::path& data_dir) {
    const std::string program = (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "kvl-host");
    const std::string dir_arg = "--data-dir=" + data_dir.string();
    int to_child[2], from_child[2];
    // Close-on-exec, so that no other child holds this one's ends open (its input would never end).
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      execl(program.c_str(), program.c_str(), dir_arg.c_str(), nullptr);
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = fdopen(to_child[1], "w");
    out_ = fdopen(from_child[0], "r");
  }
  ~HostProcess() {
    fclose(in_);
    if (drain_.joinable()) drain_.join();
    fclose(out_);
    waitpid(pid_, nullptr, 0);
  }
  // From here on what it writes (its events) is read and dropped, so that it never waits on a full pipe.
  void drain() {
    drain_ = std::thread([out = out_] {
      while (std::fgetc(out) != EOF) {
      }
    });
  }
  // The answer line of one command (events before it are skipped).
  std::string call(const std::string& cmd, const std::string& args_json) {
    const std::string id = std::to_string(++next_);
    std::fprintf(in_, "{\"id\":%s,\"cmd\":\"%s\",\"args\":%s}\n", id.c_str(), cmd.c_str(), args_json.c_str());
    std::fflush(in_);
    std::string line;
    for (int c; (c = std::fgetc(out_)) != EOF;) {
      if (c != '\n') {
        line.push_back(static_cast<char>(c));
      } else if (line.starts_with("{\"id\":" + id + ",")) {
        return line;
      } else {
        line.clear();
      }
    }
    throw std::runtime_error("kvl-host ended");
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  int next_ = 0;
  std::thread drain_;
};

// The first sync of 10,000 notes of about 2 KB between two kvl-host processes over 127.0.0.1, as the program runs
// it: the holder's sync_reconcile to a device that listens, from the command to its answer.
void BM_FirstSyncThroughTwoHosts(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const auto root = std::filesystem::temp_directory_path() / ("kvl-sync-hosts-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::string peer;
    {
      SyncPair pair(10000, static_cast<std::size_t>(state.range(0)));
      peer = pair.b_hex_id();
      pair.write_data_folders(root / "a", root / "b");
    }
    std::string answer;
    {
      HostProcess a(root / "a"), b(root / "b");
      const std::string listening = b.call("sync_set_listening", R"({"on":true})");
      const std::string port = listening.substr(listening.find("\"ok\":") + 5, 5);
      b.drain();
      a.call("sync_set_peer_address",
             R"({"peer":")" + peer + R"(","address":"127.0.0.1:)" + std::to_string(std::stoi(port)) + "\"}");
      state.ResumeTiming();
      answer = a.call("sync_reconcile", "{}");
      state.PauseTiming();
    }
    if (answer.find("\"error\":null") == std::string::npos) state.SkipWithError(answer.c_str());
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstSyncThroughTwoHosts)->Arg(kLargeNote)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
