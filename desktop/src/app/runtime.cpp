#include "app/runtime.hpp"

#include <algorithm>

namespace halvex_lib {

Runtime::Runtime(RuntimeOptions options)
    : m_work(asio::make_work_guard(m_io)), m_blocking(std::max(options.blocking_threads, 1u)) {
  unsigned workers = options.workers;
  if (workers == 0) workers = std::max(std::thread::hardware_concurrency(), 1u);
  m_workers.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { m_io.run(); });
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  m_work.reset();
  m_io.stop();
  for (auto& worker : m_workers) {
    if (worker.joinable()) worker.join();
  }
  m_blocking.stop();
  m_blocking.join();
}

}  // namespace halvex_lib
