#pragma once
// A small async runtime for the hook-server tests: an io_context run by two threads, on which a
// test starts servers and waits for coroutines to finish.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace halvex_core::hook_server {

namespace asio = boost::asio;

class TestRuntime {
 public:
  explicit TestRuntime(int threads = 2) : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~TestRuntime() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }
  TestRuntime(const TestRuntime&) = delete;
  TestRuntime& operator=(const TestRuntime&) = delete;

  asio::io_context& io() { return io_; }

  // Runs the coroutine on the runtime and waits (generously) for its result.
  template <typename T>
  T run(asio::awaitable<T> task) {
    auto result = asio::co_spawn(io_, std::move(task), asio::use_future);
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      throw std::runtime_error("the coroutine did not finish");
    }
    return result.get();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace halvex_core::hook_server
