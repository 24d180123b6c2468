#pragma once
// Runtimes for concurrency tests: a pool of threads running one io_context, on which a test runs a
// coroutine to completion, and a single-threaded loop that a test drives step by step.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "async/awaitable.hpp"

namespace halvex_core::test_support {

namespace asio = boost::asio;

class ThreadedRuntime {
 public:
  explicit ThreadedRuntime(unsigned threads = 4) : m_work(asio::make_work_guard(m_io)) {
    for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { m_io.run(); });
  }
  ~ThreadedRuntime() {
    m_work.reset();
    m_io.stop();
    for (auto& t : m_threads) t.join();
  }
  ThreadedRuntime(const ThreadedRuntime&) = delete;
  ThreadedRuntime& operator=(const ThreadedRuntime&) = delete;

  asio::io_context& context() { return m_io; }
  asio::any_io_executor executor() { return m_io.get_executor(); }

  // Starts a task on the pool; the future gives its result or its exception.
  template <typename F>
  auto spawn(F task) {
    return asio::co_spawn(m_io, std::move(task), asio::use_future);
  }

  // Runs `body` on the pool and returns its result; throws when it has not finished within
  // `limit` (a hang, not a slow machine: limits are generous).
  template <typename T>
  T run(asio::awaitable<T> body, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto done = asio::co_spawn(m_io, std::move(body), asio::use_future);
    if (done.wait_for(limit) != std::future_status::ready) {
      throw std::runtime_error("coroutine did not finish in time");
    }
    return done.get();
  }

 private:
  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  std::vector<std::thread> m_threads;
};

// Waits for every task; throws when one has not finished within `limit`, rethrows its failure.
template <typename Future>
void wait_all(std::vector<Future>& tasks, std::chrono::seconds limit = std::chrono::seconds(60)) {
  for (auto& task : tasks) {
    if (task.wait_for(limit) != std::future_status::ready) {
      throw std::runtime_error("task did not finish in time");
    }
    task.get();
  }
}

// Runs every handler that is ready on a single-threaded loop, so that each spawned task has gone
// as far as it can before the test takes its next step.
inline void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

// Runs `body` on a single-threaded loop that the test steps itself, one handler a step, until it
// has finished, and returns its result; throws when it has not finished within `limit`. Between
// the test's own steps nothing runs on the loop.
template <typename T>
T step_until_done(asio::io_context& io, asio::awaitable<T> body,
                  std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto done = asio::co_spawn(io, std::move(body), asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("coroutine did not finish in time");
    }
    io.run_one_for(std::chrono::seconds(1));
  }
  return done.get();
}

}  // namespace halvex_core::test_support
