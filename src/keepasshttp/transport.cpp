/*
 * Posts one JSON body to a server on the local machine with libcurl and returns the status and
 * body text. post_json() owns everything the transfer points to (URL, header list, address pin,
 * reply buffer and error buffer), and build_client() wires these into a fresh handle. While the
 * transfer runs, collect() gathers the body and ends it when the size limit would be passed. The
 * HTTP status is handed on, not judged; only transfer failures and oversized replies become
 * errors.
 */
#include "keepasshttp/transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <utility>

#include "utf8.hpp"

namespace korvalune::keepasshttp {

namespace {

struct EasyFree {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct ListFree {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using List = std::unique_ptr<curl_slist, ListFree>;

// libcurl's global setup must come before the first handle is created; call_once makes that hold
// when several threads send their first request together.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The reply body as it arrives, up to kMaxReplyBytes.
struct Collected {
  std::string bytes;
  // Tells the stop made by collect() apart from other write errors, since libcurl reports both
  // with the same code.
  bool too_large = false;
};

// libcurl's write callback, called once for each piece of the body. Returning a number other than
// the size of the piece makes libcurl fail the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* target) {
  auto* collected = static_cast<Collected*>(target);
  const std::size_t n = size * count;
  // Written as a subtraction so that no sum can overflow. It cannot wrap below zero, because bytes
  // are appended only after passing this test.
  if (n > kMaxReplyBytes - collected->bytes.size()) {
    collected->too_large = true;
    return 0;  // ends the transfer
  }
  collected->bytes.append(data, n);
  return n;
}

// Prefers the message in the error buffer, which is more specific, and falls back to libcurl's
// general text when the buffer is empty.
std::string curl_text(CURLcode code, const char* detail) {
  if (detail != nullptr && *detail != '\0') return detail;
  return curl_easy_strerror(code);
}

// The client of one exchange, with only the settings the exchange needs.
Result<Easy> build_client(const Endpoint& endpoint, const std::string& url, curl_slist* headers, curl_slist* pinned,
                          std::string_view body, Collected& reply, char* error_text) {
  // Each exchange gets its own handle, so no option or connection carries over from an earlier
  // one. The handle keeps the pointers to the body, both lists, the reply and the error buffer
  // without copying them, so these must stay valid until the transfer is over.
  init_curl_once();
  Easy curl(curl_easy_init());
  if (!curl) return fail(std::string("the HTTP client could not be created"));
  CURL* c = curl.get();
  const long timeout_ms = static_cast<long>(endpoint.timeout.count());
  // The options are set in the order listed, and all are attempted before the first code is
  // checked.
  const CURLcode steps[] = {
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text),
      curl_easy_setopt(c, CURLOPT_URL, url.c_str()),
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http"),
      curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http"),
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L),
      // No proxy from the environment or anywhere else.
      curl_easy_setopt(c, CURLOPT_PROXY, ""),
      curl_easy_setopt(c, CURLOPT_NOPROXY, "*"),
      // localhost is 127.0.0.1 and nothing else.
      curl_easy_setopt(c, CURLOPT_RESOLVE, pinned),
      curl_easy_setopt(c, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_V4)),
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms),
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(c, CURLOPT_POST, 1L),
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()),
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())),
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers),
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +collect),
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply),
      // A reply that announces a larger body is refused before any of it is read.
      curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes)),
  };
  // A single option that libcurl refuses fails the whole build, so a transfer never starts with,
  // say, the address pin or the proxy settings missing.
  for (CURLcode code : steps) {
    if (code != CURLE_OK) return fail(curl_text(code, nullptr));
  }
  return curl;
}

}  // namespace

std::string server_url(const Endpoint& endpoint) { return fmt::format("http://localhost:{}/", endpoint.port); }

std::string status_text(long code) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // Codes outside the table still give a usable text: 299 becomes "299 <unknown status code>".
  for (const auto& [known, reason] : kReasons) {
    if (known == code) return fmt::format("{} {}", code, reason);
  }
  return fmt::format("{} <unknown status code>", code);
}

Result<HttpReply> post_json(const Endpoint& endpoint, std::string_view body) {
  const std::string url = server_url(endpoint);
  List headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  // No "Expect: 100-continue" round trip, whatever the body's size.
  if (headers) curl_slist_append(headers.get(), "Expect:");
  // In libcurl's HOST:PORT:ADDRESS form. The pin applies only to that exact host and port, so both
  // must match those in server_url().
  List pinned(curl_slist_append(nullptr, fmt::format("localhost:{}:127.0.0.1", endpoint.port).c_str()));
  if (!headers || !pinned) return fail(std::string("the HTTP client could not be created"));

  // Declared before `client`, as is the error buffer, so the handle that points to them is
  // destroyed first.
  Collected raw;
  char error_text[CURL_ERROR_SIZE] = {};
  auto client = build_client(endpoint, url, headers.get(), pinned.get(), body, raw, error_text);
  if (!client) return fail(std::move(client.error()));

  const CURLcode sent = curl_easy_perform(client->get());
  // Stays 0 when no response line was received, which the error branch below uses to choose its
  // text.
  long status = 0;
  curl_easy_getinfo(client->get(), CURLINFO_RESPONSE_CODE, &status);
  // Covers both ways to exceed the limit: collect() stopping the transfer, and libcurl refusing an
  // announced length. It comes before the general check, which would report the first case as a
  // plain write error.
  if (raw.too_large || sent == CURLE_FILESIZE_EXCEEDED) return fail(std::string(kReplyTooLarge));
  if (sent != CURLE_OK) {
    // Before a status line arrived the server was not reached; after it, the body could not be read.
    if (status == 0)
      return fail(fmt::format("Could not reach KeePassHttp at {}: {}", url, curl_text(sent, error_text)));
    return fail(curl_text(sent, error_text));
  }
  // Any completed transfer counts as success here, error statuses included. The body is passed
  // through utf8::lossy() first, so callers receive that text and not the raw bytes.
  return HttpReply{status, utf8::lossy(raw.bytes)};
}

}  // namespace korvalune::keepasshttp
