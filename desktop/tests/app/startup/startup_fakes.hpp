#pragma once
// Small fakes shared by the start-up suites: a recorder of console lines and effects, a clock the
// test steps by hand and whose readings it can wait for, and a way to run a task to its end.

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "async/awaitable.hpp"
#include "support/recording_ports.hpp"

namespace halvex_lib::test_support {

// Lines in the order they came, from any thread.
class Lines {
 public:
  void add(std::string_view line) {
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(line);
  }
  std::vector<std::string> get() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// Unix milliseconds that move only when the test says so; counts its readings, so a test can wait
// for a task that reads it on every pass to have made more passes.
class ManualClock {
 public:
  explicit ManualClock(std::uint64_t start) : m_now(start) {}

  std::uint64_t read() {
    const std::uint64_t now = m_now.load();
    {
      std::lock_guard lock(m_mutex);
      ++m_reads;
    }
    m_changed.notify_all();
    return now;
  }
  void set(std::uint64_t now) { m_now.store(now); }
  std::uint64_t reads() const {
    std::lock_guard lock(m_mutex);
    return m_reads;
  }
  // Waits until the clock has been read `more` more times than now.
  void wait_for_more_reads(std::uint64_t more) {
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_reads + more;
    if (!m_changed.wait_for(lock, kHangLimit, [&] { return m_reads >= target; })) {
      throw std::runtime_error("the clock was not read as often as expected");
    }
  }

 private:
  std::atomic<std::uint64_t> m_now;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_reads = 0;
};

// Runs the task on the executor to its end; throws when that takes a hang's time.
template <typename Executor>
void run_to_end(const Executor& executor, boost::asio::awaitable<void> task) {
  auto done = boost::asio::co_spawn(executor, std::move(task), boost::asio::use_future);
  if (done.wait_for(kHangLimit) != std::future_status::ready) {
    throw std::runtime_error("the task did not end");
  }
  done.get();
}

}  // namespace halvex_lib::test_support
