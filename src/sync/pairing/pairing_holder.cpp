/*
 * Runs the holder's half of the exchange on each connection. hello() passes the frame to the
 * session's Holder and keeps the pending state that comes back, and accept() uses that state up,
 * has the joiner recorded and returns the Welcome. Attempts share the session's Holder and its
 * paired_ flag, so they may interleave.
 */
#include "sync/pairing/pairing_holder.hpp"

#include <fmt/format.h>

#include "diagnostics/logging.hpp"

namespace korvalune::sync::pairing {

std::string remote_text(const asio::ip::tcp::endpoint& remote) {
  const std::string address = remote.address().to_string();
  return remote.address().is_v6() ? fmt::format("[{}]:{}", address, remote.port())
                                  : fmt::format("{}:{}", address, remote.port());
}

Result<Bytes> HolderSession::Attempt::hello(std::span<const std::uint8_t> hello, std::uint64_t now_ns) {
  // Drops the state of an earlier Hello first, so that after a refusal accept() finds nothing to
  // answer.
  pending_.reset();
  auto offered = session_->holder_.offer(hello, now_ns);
  if (!offered) return fail(offered.error().text());
  took_hello_ = true;
  pending_.emplace(std::move(offered->pending));
  return std::move(offered->offer);
}

Result<HolderSession::Paired> HolderSession::Attempt::accept(std::span<const std::uint8_t> accept,
                                                             const asio::ip::address& remote) {
  if (!pending_) return fail("no pairing offer is waiting for an answer");
  // Moved out and cleared before use, so one Offer takes one Accept: a second call stops at the
  // check above, even when the first failed.
  HolderPending pending = std::move(*pending_);
  pending_.reset();
  auto welcomed = std::move(pending).accept(accept);
  if (!welcomed) return fail(welcomed.error().text());
  // Two attempts can both hold an Offer before either pairs, so the flag is read here, just before
  // recording. It is set only once adopt_ succeeds; a failed recording leaves the code open to
  // another attempt.
  if (session_->paired_) return fail("another device has already paired with this code");
  if (auto adopted = session_->adopt_(welcomed->joiner, remote); !adopted) return fail(std::move(adopted.error()));
  session_->paired_ = true;
  return Paired{std::move(welcomed->welcome), std::move(welcomed->joiner)};
}

std::optional<std::string> HolderSession::failed(std::string_view remote, std::string_view failure) {
  log::for_target("korvalune_lib::sync::app")->warn("sync: pairing attempt from {} failed: {}", remote, failure);
  if (holder_.attempts_left() == 0) return std::string(kTooManyAttempts);
  return std::nullopt;
}

}  // namespace korvalune::sync::pairing
