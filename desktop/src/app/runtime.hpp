#pragma once
// The async runtime: one io_context run by worker threads for the tasks, and a separate pool for
// blocking work (child processes, HTTP requests, file-system scans) so that it never occupies a
// worker.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>
#include <vector>

namespace halvex_lib {

namespace asio = boost::asio;

struct RuntimeOptions {
  unsigned workers = 0;  // 0: one per core
  unsigned blocking_threads = 16;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops both pools and joins their threads; tasks still suspended are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return m_io.get_executor(); }
  asio::any_io_executor blocking_executor() { return m_blocking.get_executor(); }
  asio::io_context& context() { return m_io; }
  unsigned worker_count() const { return static_cast<unsigned>(m_workers.size()); }

  // Stops and joins; called by the destructor, callable earlier.
  void stop();

 private:
  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  asio::thread_pool m_blocking;
  std::vector<std::thread> m_workers;
};

}  // namespace halvex_lib
