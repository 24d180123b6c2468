#pragma once
// The daily log file and the one background thread that writes it. Callers hand over finished
// lines without waiting for the disk; when the queue is full, new lines are dropped so that no
// writer of a record ever blocks.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.hpp"
#include "logging/logging.hpp"

namespace halvex_core::logging {

class DailyFileWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;

  // Opens (appending, creating it 0600 if missing) the file of `now`'s UTC day in `dir`, which must
  // exist; fails with LoggingError::Kind::OpenFile. Only a regular file is kept (a link to one
  // too): a FIFO, a device or a socket at the name is never waited on or written, it fails with the
  // system's error (ENXIO for a FIFO nobody reads, EISDIR for a directory) or with
  // base::not_regular_file_error(). With `start_thread` false the lines wait in the queue until
  // `start`; tests use that to fill the queue deterministically.
  [[nodiscard]] static Result<std::shared_ptr<DailyFileWriter>, LoggingError> open(
      const std::filesystem::path& dir, std::chrono::system_clock::time_point now,
      std::size_t capacity = kDefaultCapacity, bool start_thread = true);

  ~DailyFileWriter();
  DailyFileWriter(const DailyFileWriter&) = delete;
  DailyFileWriter& operator=(const DailyFileWriter&) = delete;

  // Queues one line stamped with the time of its record. The first line of a later UTC day than
  // the open file's switches to that day's file, opened as `open` opens it; while that fails the
  // lines stay in the file already open. Older files are left as they are. Returns false when the
  // line was dropped (queue full, or the writer stopped).
  bool submit(std::chrono::system_clock::time_point at, std::string line);

  // Waits until every line queued before the call is written.
  void flush();

  // The same, waiting at most `limit`; whether those lines were written by then.
  bool flush_for(std::chrono::milliseconds limit);

  void start();

  // Writes what is queued and ends the thread; later lines are dropped.
  void stop();

 private:
  struct Entry {
    std::chrono::system_clock::time_point at;
    std::string line;
  };

  DailyFileWriter(std::filesystem::path dir, int fd, std::string date, std::size_t capacity);
  void run();
  // Appends the lines in order, each to the file of its UTC day.
  void write_entries(const std::deque<Entry>& entries);

  const std::filesystem::path m_dir;
  const std::size_t m_capacity;
  // Touched by the writer thread only (and by the constructor and destructor).
  int m_fd;
  std::string m_date;

  std::mutex m_mutex;
  std::condition_variable m_has_work;
  std::condition_variable m_progressed;
  std::deque<Entry> m_queue;
  std::uint64_t m_queued_total = 0;
  std::uint64_t m_written_total = 0;
  bool m_stopping = false;
  bool m_stopped = false;
  std::thread m_thread;
};

}  // namespace halvex_core::logging
