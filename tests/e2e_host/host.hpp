// kvl-host, the backend without a window, as a child process for the host-driven session tests. kvl-host is found
// in the build folder that ctest names in KVL_BINARY_DIR.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvalune::testkit {

using Json = nlohmann::ordered_json;

// kvl-host as a child process, spoken to one request at a time.
class Host {
 public:
  // `extra` are further arguments, such as "--pick=PATH" answers for the folder dialogs.
  explicit Host(const std::filesystem::path& data_dir, std::vector<std::string> extra = {}) {
    const char* bin = std::getenv("KVL_BINARY_DIR");
    if (bin == nullptr) throw std::runtime_error("KVL_BINARY_DIR is not set");
    const std::string program = (std::filesystem::path(bin) / "kvl-host").string();
    if (!std::filesystem::exists(program)) throw std::runtime_error(program + " is not built");
    int to_child[2];
    int from_child[2];
    // Close-on-exec: a host started later must not hold this one's pipes, or this one never sees its input end.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string dir_arg = "--data-dir=" + data_dir.string();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      close(to_child[0]);
      close(to_child[1]);
      close(from_child[0]);
      close(from_child[1]);
      std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(dir_arg.c_str())};
      for (auto& arg : extra) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }

  // Closes kvl-host's input as the end of a session does and answers its exit status (128 + the signal when a
  // signal ended it). One that has not ended 60 s later is killed: -1.
  int close_and_wait() {
    if (in_ >= 0) close(std::exchange(in_, -1));
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
      char chunk[4096];
      while (read(out_, chunk, sizeof chunk) > 0) {
      }  // what it still writes is read and dropped
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
      }
      usleep(10'000);
    }
    kill(pid_, SIGKILL);
    waitpid(std::exchange(pid_, -1), &status, 0);
    return -1;
  }

  // Sends one command and returns its answer: {"ok": value} or {"err": text}.
  Json call(const std::string& cmd, Json args = Json::object()) {
    const int id = send(cmd, std::move(args));
    for (;;) {
      Json answer = Json::parse(read_line());
      if (answer.contains("event")) events_.push_back(answer);
      if (answer.contains("id") && answer["id"] == id) return answer;
    }
  }

  // Sends one command without waiting for its answer; returns the request's id.
  int send(const std::string& cmd, Json args = Json::object()) {
    const int id = ++next_id_;
    Json request = Json::object();
    request["id"] = id;
    request["cmd"] = cmd;
    request["args"] = std::move(args);
    const std::string line = request.dump() + "\n";
    if (write(in_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("kvl-host does not read its input");
    }
    return id;
  }

  // Ends kvl-host at once with SIGKILL, as a crash or a power cut would, and waits for it.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  // The value of a successful answer; a failed test otherwise.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    Json answer = call(cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << " " << args.dump() << " -> " << answer.dump();
    return answer.contains("ok") ? answer["ok"] : Json();
  }
  // The payloads of the events named `name` seen so far, oldest first; `clear` forgets every event seen.
  std::vector<Json> events(const std::string& name) const {
    std::vector<Json> out;
    for (const Json& e : events_) {
      if (e["event"] == name) out.push_back(e["payload"]);
    }
    return out;
  }
  void clear_events() { events_.clear(); }
  // The process, for a test that stops or kills it.
  pid_t pid() const { return pid_; }

  std::string err(const std::string& cmd, Json args = Json::object()) {
    Json answer = call(cmd, args);
    EXPECT_TRUE(answer.contains("err")) << cmd << " " << args.dump() << " -> " << answer.dump();
    return answer.contains("err") ? answer["err"].get<std::string>() : std::string();
  }

 private:
  std::string read_line() {
    for (;;) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("kvl-host ended before answering");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int next_id_ = 0;
  std::string buffer_;
  std::vector<Json> events_;
};

}  // namespace korvalune::testkit
