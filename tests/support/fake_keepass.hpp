// A fake KeePassHTTP server for tests, on 127.0.0.1 with an ephemeral port and real AES-256-CBC. It pairs, tests
// pairings and answers get-logins from its own table of logins, records every request it receives, and can be told
// to misbehave: seal the entries with the request's nonce, sign its replies with a foreign key, echo the request's
// own proof, answer a fixed reply or raw bytes, change its honest replies, or accept connections and never answer. Its crypto is OpenSSL's own (padding included),
// not the client's, so the two check each other.
//
// Header-only: only the test folders that include it build it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "keepasshttp/transport.hpp"

namespace korvalune::testkit {

namespace fake_keepass_detail {

using Bytes = std::vector<std::uint8_t>;

inline std::string b64(const Bytes& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

inline Bytes unb64(const std::string& text) {
  Bytes out(text.size() / 4 * 3 + 3);
  int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("fake KeePass: bad base64");
  std::size_t pad = 0;
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

inline Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// AES-256-CBC with OpenSSL's PKCS#7 padding.
inline std::optional<Bytes> cbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int len = 0, tail = 0;
  bool ok = key.size() == 32 && iv.size() == 16 &&
            EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + len, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<std::size_t>(len + tail));
  return out;
}

inline std::string seal(const Bytes& key, const Bytes& iv, const std::string& text) {
  return b64(*cbc(true, key, iv, bytes_of(text)));
}

inline std::optional<std::string> open(const Bytes& key, const Bytes& iv, const std::string& sealed) {
  auto plain = cbc(false, key, iv, unb64(sealed));
  if (!plain) return std::nullopt;
  return std::string(plain->begin(), plain->end());
}

inline Bytes random(std::size_t n) {
  Bytes out(n);
  RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

}  // namespace fake_keepass_detail

// One request as the fake received it: the request line with the headers, and the body.
struct ReceivedRequest {
  std::string head;
  std::string body;
};

class FakeKeepass {
 public:
  using Json = nlohmann::ordered_json;

  struct Login {
    std::string name;
    std::string login;
    std::string password;
    std::vector<std::pair<std::string, std::string>> fields;
  };

  enum class Mode {
    kHonest,
    kSealWithRequestNonce,  // seals the entries with the request's nonce instead of the reply's
    kForeignVerifier,       // makes the reply's Verifier with a key of its own
    kSilent,                // accepts connections and never answers
    kEchoRequest,           // claims success with the request's own Nonce and Verifier, as a server without the key
  };

  FakeKeepass() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
      throw std::runtime_error("fake KeePass: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~FakeKeepass() {
    stopping_ = true;
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }

  FakeKeepass(const FakeKeepass&) = delete;
  FakeKeepass& operator=(const FakeKeepass&) = delete;

  std::uint16_t port() const { return port_; }
  keepasshttp::Endpoint endpoint(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return keepasshttp::Endpoint{port_, timeout};
  }

  void add_login(const std::string& url, Login login) {
    std::lock_guard lock(mutex_);
    logins_[url].push_back(std::move(login));
  }
  void set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }
  // Every request gets this reply instead of the honest one; `headers` are added lines, each ending in "\r\n".
  void set_fixed_reply(int status, std::string body, std::string headers = "") {
    std::lock_guard lock(mutex_);
    fixed_ = std::pair{status, std::move(body)};
    fixed_headers_ = std::move(headers);
  }
  // Every request gets these bytes as the whole response (status line and headers included); with `hold_open` the
  // connection then stays open until the fake goes away.
  void set_raw_reply(std::string bytes, bool hold_open = false) {
    std::lock_guard lock(mutex_);
    raw_ = std::move(bytes);
    hold_open_ = hold_open;
  }
  // Changes each honest reply before it is sent.
  void set_reply_tweak(std::function<void(Json&)> tweak) {
    std::lock_guard lock(mutex_);
    tweak_ = std::move(tweak);
  }
  // The Id the next associate assigns.
  void set_next_id(std::string id) {
    std::lock_guard lock(mutex_);
    next_id_ = std::move(id);
  }
  // Forgets every pairing, as a KeePass whose user removed them.
  void forget_pairings() {
    std::lock_guard lock(mutex_);
    pairings_.clear();
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The RequestType of every request received, in order.
  std::vector<std::string> request_types() const {
    std::vector<std::string> types;
    for (const auto& r : requests()) {
      auto body = Json::parse(r.body, nullptr, false);
      types.push_back(body.is_object() && body.contains("RequestType") ? body["RequestType"].get<std::string>() : "?");
    }
    return types;
  }
  int connections() const { return connections_.load(); }

 private:
  void serve() {
    while (!stopping_) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      handle(client);
    }
  }

  // Reads one request (headers, then Content-Length bytes of body); false when the peer goes away first.
  bool read_request(int fd, ReceivedRequest& request) {
    std::string data;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t body_length = 0;
    while (true) {
      if (head_end == std::string::npos) {
        head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos) {
          request.head = data.substr(0, head_end);
          auto at = lower(request.head).find("content-length:");
          if (at != std::string::npos) body_length = std::stoul(request.head.substr(at + 15));
        }
      }
      if (head_end != std::string::npos && data.size() >= head_end + 4 + body_length) {
        request.body = data.substr(head_end + 4, body_length);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return false;
      ssize_t n = ::read(fd, buffer, sizeof(buffer));
      if (n <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }

  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }

  void handle(int fd) {
    ReceivedRequest request;
    bool complete = read_request(fd, request);
    std::unique_lock lock(mutex_);
    if (complete) requests_.push_back(request);
    if (mode_ == Mode::kSilent) {
      held_.push_back(fd);
      return;
    }
    if (raw_) {
      const std::string bytes = *raw_;
      const bool hold = hold_open_;
      if (hold) held_.push_back(fd);
      lock.unlock();
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;  // the client went away
        at += static_cast<std::size_t>(n);
      }
      if (!hold) ::close(fd);
      return;
    }
    int status = 200;
    std::string body;
    std::string headers;
    if (fixed_) {
      std::tie(status, body) = *fixed_;
      headers = fixed_headers_;
    } else if (complete) {
      Json reply = answer(request.body);
      if (tweak_) tweak_(reply);
      body = reply.dump();
    }
    lock.unlock();
    std::string response = "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Type: application/json\r\n" +
                           headers + "Content-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
    (void)!::write(fd, response.data(), response.size());
    ::shutdown(fd, SHUT_WR);
    char drain[256];
    while (::read(fd, drain, sizeof(drain)) > 0) {
    }
    ::close(fd);
  }

  // The honest KeePassHTTP answer (mutex held).
  Json answer(const std::string& text) {
    using namespace fake_keepass_detail;
    Json request = Json::parse(text, nullptr, false);
    if (!request.is_object()) return Json{{"Success", false}, {"Error", "not JSON"}};
    const std::string type = request.value("RequestType", "");
    const std::string nonce_text = request.value("Nonce", "");
    const Bytes request_nonce = unb64(nonce_text);
    if (mode_ == Mode::kEchoRequest) {
      return Json{{"Success", true}, {"Id", request.value("Id", next_id_)}, {"Nonce", nonce_text},
                  {"Verifier", request.value("Verifier", "")}, {"Entries", Json::array()}};
    }

    Bytes key;
    std::string id;
    if (type == "associate") {
      key = unb64(request.value("Key", ""));
    } else {
      id = request.value("Id", "");
      auto found = pairings_.find(id);
      if (found == pairings_.end()) return Json{{"Success", false}};
      key = found->second;
    }
    auto proof = open(key, request_nonce, request.value("Verifier", ""));
    if (!proof || *proof != nonce_text) return Json{{"Success", false}, {"Error", "Verifier does not match"}};

    // The reply's nonce differs from the request's in the high bit of its last byte, so that a text sealed with the
    // wrong one of the two never opens to valid padding.
    Bytes reply_nonce = random(16);
    reply_nonce[15] = static_cast<std::uint8_t>(request_nonce[15] ^ 0x80);
    const std::string reply_nonce_text = b64(reply_nonce);
    const Bytes& verifier_key = mode_ == Mode::kForeignVerifier ? foreign_key_ : key;
    Json reply{{"Success", true},
               {"Nonce", reply_nonce_text},
               {"Verifier", seal(verifier_key, reply_nonce, reply_nonce_text)}};

    if (type == "associate") {
      id = next_id_;
      pairings_[id] = key;
      reply["Id"] = id;
    } else if (type == "test-associate") {
      reply["Id"] = id;
    } else if (type == "get-logins") {
      auto url = open(key, request_nonce, request.value("Url", ""));
      if (!url) return Json{{"Success", false}, {"Error", "bad Url"}};
      const Bytes& iv = mode_ == Mode::kSealWithRequestNonce ? request_nonce : reply_nonce;
      Json entries = Json::array();
      for (const Login& login : logins_[*url]) {
        Json fields = Json::array();
        for (const auto& [k, v] : login.fields)
          fields.push_back({{"Key", seal(key, iv, k)}, {"Value", seal(key, iv, v)}});
        entries.push_back({{"Name", seal(key, iv, login.name)},
                           {"Login", seal(key, iv, login.login)},
                           {"Password", seal(key, iv, login.password)},
                           {"StringFields", fields}});
      }
      reply["Entries"] = entries;
    }
    return reply;
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;

  // Guarded by mutex_.
  mutable std::mutex mutex_;
  Mode mode_ = Mode::kHonest;
  std::optional<std::pair<int, std::string>> fixed_;
  std::string fixed_headers_;
  std::optional<std::string> raw_;
  bool hold_open_ = false;
  std::function<void(Json&)> tweak_;
  std::string next_id_ = "fake-pairing";
  std::map<std::string, fake_keepass_detail::Bytes> pairings_;
  std::map<std::string, std::vector<Login>> logins_;
  std::vector<ReceivedRequest> requests_;
  std::vector<int> held_;
  const fake_keepass_detail::Bytes foreign_key_ = fake_keepass_detail::random(32);
};

}  // namespace korvalune::testkit
