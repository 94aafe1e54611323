// The holder's side of one pairing offer across the connections it accepts, as a state machine over received frames.
// The driver owns the pairing socket, the 180-second window and the "sync://paired" event; it feeds in what each
// connection brings and sends what comes back, one attempt per connection (several may be under way at once):
//
//   per connection:  receive Hello   -> attempt.hello()   -> send the Offer
//                    receive Accept  -> attempt.accept()  -> the joiner is recorded (adopt), then send the Welcome
//                    any failure     -> failed()          -> logged; keep waiting, or end when no attempt is left
//
// Once one attempt has paired, no other attempt records a device.
//
// A connection that fails before its Hello reaches hello() spends no attempt; every Hello read does (the code's
// expiry aside). The joiner is recorded before the Welcome goes out, so a holder that cannot record it confirms
// nothing; when the Welcome then fails to go out, the record stays and the attempt counts as failed.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"
#include "sync/pairing/pairing_protocol.hpp"

namespace korvalune::sync::pairing {

inline constexpr std::string_view kTooManyAttempts = "Too many attempts — show a new code";
inline constexpr std::string_view kOfferExpired = "The pairing code expired — show a new one";

// A connection's remote end as the log names it: "192.168.1.24:51413", "[fe80::1]:51413".
[[nodiscard]] std::string remote_text(const asio::ip::tcp::endpoint& remote);

class HolderSession {
 public:
  // Records the joiner, reached at the remote address of its pairing connection, as a paired device of the open
  // vault (the driver takes the lock "vault" inside it and answers "No database is open" when there is none; see
  // record_paired_device). Runs before the Welcome is sent.
  using Adopt = std::function<Status(const DeviceIdentity& joiner, const asio::ip::address& remote)>;

  HolderSession(Holder holder, Adopt adopt) : holder_(std::move(holder)), adopt_(std::move(adopt)) {}

  struct Paired {
    Bytes welcome;          // the Welcome to send
    DeviceIdentity joiner;  // already recorded
  };

  // The exchange on one connection. Its Hello draws on the code's expiry and attempts, which every attempt shares.
  class Attempt {
   public:
    // The connection's Hello: the Offer to send. A failure ends the attempt.
    [[nodiscard]] Result<Bytes> hello(std::span<const std::uint8_t> hello, std::uint64_t now_ns);
    // The connection's Accept, after hello(). A failure ends the attempt and nothing is to be sent.
    [[nodiscard]] Result<Paired> accept(std::span<const std::uint8_t> accept, const asio::ip::address& remote);
    // Whether its Hello was taken up (and so spent one of the code's attempts).
    [[nodiscard]] bool took_hello() const { return took_hello_; }

   private:
    friend class HolderSession;
    explicit Attempt(HolderSession& session) : session_(&session) {}
    HolderSession* session_;
    std::optional<HolderPending> pending_;  // between the Offer and the Accept
    bool took_hello_ = false;
  };
  [[nodiscard]] Attempt attempt() { return Attempt(*this); }

  // Ends the current attempt with `failure` (a frame error, or the text returned above), logging it with the remote
  // address. The error that ends the whole offer ("Too many attempts — show a new code") once no attempt is left;
  // nothing while the driver should accept the next connection.
  [[nodiscard]] std::optional<std::string> failed(std::string_view remote, std::string_view failure);

  [[nodiscard]] const Holder& holder() const { return holder_; }

 private:
  Holder holder_;
  Adopt adopt_;
  bool paired_ = false;
};

}  // namespace korvalune::sync::pairing
