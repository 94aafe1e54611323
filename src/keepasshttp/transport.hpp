// The one HTTP exchange of KeePassHTTP: a JSON body POSTed to the KeePassHTTP server on the loopback interface, and
// the whole reply read back.
//
// The server is addressed as http://localhost:{port}/ and "localhost" is pinned to 127.0.0.1: no name lookup, no
// IPv6, no proxy (whatever the environment says), no redirects, plain http only. Every exchange builds its own client
// and is bounded by one timeout that covers connecting, sending and reading, and a reply body by kMaxReplyBytes: a
// larger one is refused as soon as it announces its size or grows past the limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace korvalune::keepasshttp {

// Where the exchange goes. Only the tests use anything but kServer (a fake server on an ephemeral port, a short
// timeout); the application's commands always use kServer.
struct Endpoint {
  std::uint16_t port = 19455;
  std::chrono::milliseconds timeout{60'000};
};
inline constexpr Endpoint kServer{};

// Far above any real reply (a get-logins reply of a few thousand entries is well below one MiB).
inline constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;
inline constexpr std::string_view kReplyTooLarge = "The reply from KeePassHttp is larger than 16 MiB, so it was not read";

struct HttpReply {
  long status = 0;
  std::string body;  // the reply's bytes as text (ill-formed UTF-8 replaced)
};

// "http://localhost:{port}/": the server URL as it appears in error texts.
[[nodiscard]] std::string server_url(const Endpoint& endpoint);

// "{code} {standard reason phrase}", e.g. "500 Internal Server Error".
[[nodiscard]] std::string status_text(long code);

// POSTs `body` as application/json. Errors: the HTTP client's own text when it cannot be built or the reply body
// cannot be read; kReplyTooLarge; "Could not reach KeePassHttp at {url}: {error}" when the request cannot be sent or no reply comes
// in time.
[[nodiscard]] Result<HttpReply> post_json(const Endpoint& endpoint, std::string_view body);

}  // namespace korvalune::keepasshttp
