// Where commands run.
//
//   command thread  one thread of its own, fed by a strand: the synchronous commands run there one at a time, in the
//                   order they were posted, never on the shell's main loop, so a long vault operation does not
//                   freeze the window.
//   task pool       a multi-threaded pool (one thread per core, at least two): every asynchronous command is a task
//                   there; coroutine handlers are spawned on its executor.
//   blocking pool   a pool of its own for long blocking jobs (folder import and Markdown export), so that they never
//                   hold a task thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <functional>

namespace korvalune {

class Runtime {
 public:
  using Work = std::move_only_function<void()>;

  struct Threads {
    std::size_t tasks = 0;     // 0: one per core, at least two
    std::size_t blocking = 4;  // at least one
  };

  explicit Runtime(Threads threads);
  Runtime() : Runtime(Threads{}) {}
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();  // shutdown()

  void post_command(Work work);
  void post_task(Work work);
  void post_blocking(Work work);

  // The task pool's executor, for coroutines (asio::co_spawn) and their timers.
  asio::any_io_executor task_executor();

  // Stops the three pools and joins their threads: work that is running finishes, work not yet started is dropped.
  // Idempotent; the process does not call it on its way out (threads end with it).
  void shutdown();

 private:
  asio::thread_pool command_thread_;
  asio::strand<asio::thread_pool::executor_type> command_queue_;
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
};

}  // namespace korvalune
