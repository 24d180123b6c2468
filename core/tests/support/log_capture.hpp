#pragma once
// Collects log records in memory while it lives, so tests can check what was logged. A capture sees
// every record from every thread and target at every level, whether or not `init` has run and
// whatever the installed filter says; the installed outputs are unaffected.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "logging/logging.hpp"

namespace halvex_core::test_support {

class LogCapture final : public logging::RecordObserver {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<logging::Record> records() const;

  // The messages of the records of one level, in the order they were written.
  std::vector<std::string> messages(logging::Level level) const;

  // Waits until `done` holds for the records captured so far, or until `timeout` passes; returns
  // whether it held. For records written by other threads or tasks.
  bool wait_until(const std::function<bool(const std::vector<logging::Record>&)>& done,
                  std::chrono::milliseconds timeout) const;

  // Waits until at least `count` records of `level` were captured.
  bool wait_for_count(logging::Level level, std::size_t count,
                      std::chrono::milliseconds timeout) const;

  void clear();

  void observe(const logging::Record& record) override;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<logging::Record> m_records;
};

}  // namespace halvex_core::test_support
