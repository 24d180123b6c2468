#pragma once
// Collects log records in memory while it lives, so tests can check what was logged. A capture sees
// every record from every thread and target at every level, whether or not `init` has run and
// whatever the installed filter says; the installed outputs are unaffected.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logging.hpp"

namespace halvex_core::logging {

// One record as its writer gave it (message and values unescaped).
struct Record {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<Field> fields;

  // The value of the named field, if the record carries it.
  std::optional<std::string> field(std::string_view name) const;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const;

  // The messages of the records of one level, in the order they were written.
  std::vector<std::string> messages(Level level) const;

  // Waits until `done` holds for the records captured so far, or until `timeout` passes; returns
  // whether it held. For records written by other threads or tasks.
  bool wait_until(const std::function<bool(const std::vector<Record>&)>& done,
                  std::chrono::milliseconds timeout) const;

  // Waits until at least `count` records of `level` were captured.
  bool wait_for_count(Level level, std::size_t count, std::chrono::milliseconds timeout) const;

  void clear();

  // Called by the logging core for each record.
  void add(Record record);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Record> records_;
};

}  // namespace halvex_core::logging
