/*
 * Work is handed to one of three independent pools through asio::post, which queues it and returns
 * without running it in the caller. Shutdown stops all the pools before joining any, so no pool
 * starts queued work while another is still finishing.
 */
#include "lib/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <thread>

namespace korvalune {

namespace {

std::size_t task_threads(std::size_t asked) {
  if (asked != 0) return asked;
  // hardware_concurrency may return 0 when the count is unknown, which gives two threads here.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(Threads threads)
    : command_thread_(1),
      command_queue_(asio::make_strand(command_thread_.get_executor())),
      tasks_(task_threads(threads.tasks)),
      blocking_(std::max<std::size_t>(1, threads.blocking)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::post_command(Work work) { asio::post(command_queue_, std::move(work)); }

void Runtime::post_task(Work work) { asio::post(tasks_, std::move(work)); }

void Runtime::post_blocking(Work work) { asio::post(blocking_, std::move(work)); }

asio::any_io_executor Runtime::task_executor() { return tasks_.get_executor(); }

void Runtime::shutdown() {
  command_thread_.stop();
  tasks_.stop();
  blocking_.stop();
  command_thread_.join();
  tasks_.join();
  blocking_.join();
}

}  // namespace korvalune
