// A relay between a dialling device and a listening one on 127.0.0.1, for tests that cut an exchange at a chosen
// message. It passes the frames of the link (4-byte big-endian length, then the payload) on whole and counts the
// messages of each direction: a frame shorter than 65535 bytes ends a message. On each connection the first two
// messages of a direction are the handshake and Begin or Ready, so the exchange's messages count from the third:
// 0 Offer, 1 Want, 2.. the Sends, then Fetch, the Blobs and Ack.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvalune::testkit {

class SyncProxy {
 public:
  enum class Side { Dialler, Listener };
  // What happens when the chosen side has said its message `index` of the exchange. Stop: that side is stopped
  // (SIGSTOP) at once, the message goes on, and once the other side has answered (or closed, or 10 s passed) the
  // stopped side is killed. Delay: the message goes on, and the side is killed `delay` later while the relay goes
  // on. Cut: the message goes on and both connections close; nobody is killed.
  enum class Action { Stop, Delay, Cut };
  struct Trigger {
    Side side = Side::Listener;
    std::size_t index = 0;
    Action action = Action::Stop;
    pid_t victim = -1;
    std::chrono::milliseconds delay{0};
    std::size_t connection = 0;  // on the first connection after arming (0), or a later one
  };

  explicit SyncProxy(std::uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(0);
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0) {
      throw std::runtime_error("the relay cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  SyncProxy(const SyncProxy&) = delete;
  SyncProxy& operator=(const SyncProxy&) = delete;
  ~SyncProxy() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  void set_target(std::uint16_t target) { target_ = target; }
  // Arms a trigger for the next connections; it fires once.
  void arm(Trigger trigger) {
    std::lock_guard lock(mutex_);
    trigger_ = trigger;
    fired_ = false;
    connections_ = 0;
  }
  void disarm() {
    std::lock_guard lock(mutex_);
    trigger_.reset();
  }
  bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
  }

  // One direction of a connection: bytes not yet passed on, and the messages completed so far.
  struct Direction {
    int from = -1, to = -1;
    std::vector<std::uint8_t> pending;
    std::size_t messages = 0;
    bool closed = false;
  };

  // Passes on every whole frame in `d`; answers how many messages ended among them.
  static std::size_t pass_frames(Direction& d, const std::function<void()>& at_message_end) {
    std::size_t ended = 0;
    for (;;) {
      if (d.pending.size() < 4) return ended;
      const std::size_t len = (std::size_t{d.pending[0]} << 24) | (std::size_t{d.pending[1]} << 16) |
                              (std::size_t{d.pending[2]} << 8) | std::size_t{d.pending[3]};
      if (d.pending.size() < 4 + len) return ended;
      const bool last = len < 65535;
      if (last) {
        ++d.messages;
        ++ended;
        at_message_end();  // before the frame goes on: a stop must come first
      }
      std::size_t off = 0;
      while (off < 4 + len) {
        const ssize_t n = ::send(d.to, d.pending.data() + off, 4 + len - off, MSG_NOSIGNAL);
        if (n <= 0) {
          d.closed = true;
          return ended;
        }
        off += static_cast<std::size_t>(n);
      }
      d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<std::ptrdiff_t>(4 + len));
    }
  }

  void serve(int dialler) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(target_);
    if (::connect(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(listener);
      ::close(dialler);
      return;
    }
    std::optional<Trigger> trigger;
    {
      std::lock_guard lock(mutex_);
      if (!fired_ && trigger_ && connections_++ == trigger_->connection) trigger = trigger_;
    }
    Direction dirs[2] = {{dialler, listener, {}, 0, false}, {listener, dialler, {}, 0, false}};
    enum class Phase { Relaying, AwaitingAnswer, Killing, Done } phase = Phase::Relaying;
    std::chrono::steady_clock::time_point deadline{};
    std::size_t answers_before = 0;
    auto fire = [&]() {
      std::lock_guard lock(mutex_);
      fired_ = true;
    };
    while (phase != Phase::Done && !stop_) {
      pollfd fds[2] = {{dialler, POLLIN, 0}, {listener, POLLIN, 0}};
      ::poll(fds, 2, 20);
      const auto now = std::chrono::steady_clock::now();
      for (int i = 0; i < 2; ++i) {
        Direction& d = dirs[i];
        if (d.closed || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        std::uint8_t chunk[65536];
        const ssize_t n = ::recv(d.from, chunk, sizeof chunk, 0);
        if (n <= 0) {
          d.closed = true;
          continue;
        }
        d.pending.insert(d.pending.end(), chunk, chunk + n);
        const bool victims = trigger && (i == 0) == (trigger->side == Side::Dialler);
        pass_frames(d, [&] {
          if (!victims || phase != Phase::Relaying || d.messages != trigger->index + 3) return;
          fire();
          switch (trigger->action) {
            case Action::Stop:
              ::kill(trigger->victim, SIGSTOP);
              answers_before = dirs[1 - i].messages;
              deadline = now + std::chrono::seconds(10);
              phase = Phase::AwaitingAnswer;
              break;
            case Action::Delay:
              deadline = now + trigger->delay;
              phase = Phase::Killing;
              break;
            case Action::Cut:
              deadline = now;
              phase = Phase::Killing;
              break;
          }
        });
      }
      if (phase == Phase::AwaitingAnswer) {
        const Direction& other = dirs[trigger->side == Side::Dialler ? 1 : 0];
        if (other.messages > answers_before || other.closed || now >= deadline) {
          ::kill(trigger->victim, SIGKILL);
          phase = Phase::Done;
        }
      } else if (phase == Phase::Killing && now >= deadline) {
        if (trigger->action != Action::Cut) ::kill(trigger->victim, SIGKILL);
        phase = Phase::Done;
      }
      if (dirs[0].closed && dirs[1].closed) break;
      if (phase == Phase::Relaying && (dirs[0].closed || dirs[1].closed)) break;
    }
    if (phase == Phase::Killing) {  // the connection ended before the time came: the kill still comes then
      std::this_thread::sleep_until(deadline);
      if (trigger->action != Action::Cut) ::kill(trigger->victim, SIGKILL);
    }
    ::close(dialler);
    ::close(listener);
  }

  void run() {
    while (!stop_) {
      pollfd fd{listener_, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      const int dialler = ::accept(listener_, nullptr, nullptr);
      if (dialler >= 0) serve(dialler);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<std::uint16_t> target_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::optional<Trigger> trigger_;  // guarded by mutex_
  bool fired_ = false;              // guarded by mutex_
  std::size_t connections_ = 0;     // since arming; guarded by mutex_
};

}  // namespace korvalune::testkit
