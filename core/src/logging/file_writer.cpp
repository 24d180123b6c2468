#include "logging/file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "base/regular_file.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "logging/line_format.hpp"
#include "logging/logging.hpp"

namespace halvex_core::logging {
namespace {

LoggingError open_failure(std::error_code error) {
  return LoggingError{LoggingError::Kind::OpenFile, error};
}

// Opens the day's file for appending and keeps it only when it is a regular file (a link to one
// is followed). Non-blocking, so a FIFO put at the name never holds the open (without a reader it
// fails with ENXIO); one with a reader, a device or a socket is refused by fstat before a line is
// written to it. O_NOCTTY: a terminal at the name never becomes the controlling one.
[[nodiscard]] Result<int, LoggingError> open_append(const std::filesystem::path& file) {
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd < 0) return std::unexpected(open_failure({errno, std::system_category()}));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return std::unexpected(open_failure({error, std::system_category()}));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(open_failure(base::not_regular_file_error()));
  }
  return fd;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // nowhere left to report a failing log file; the line is lost
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::shared_ptr<DailyFileWriter>, LoggingError> DailyFileWriter::open(
    const std::filesystem::path& dir, std::chrono::system_clock::time_point now,
    std::size_t capacity, bool start_thread) {
  const int fd = TRY(open_append(dir / daily_file_name(now)));
  std::shared_ptr<DailyFileWriter> writer(new DailyFileWriter(dir, fd, utc_date(now), capacity));
  if (start_thread) {
    writer->start();
  }
  return writer;
}

DailyFileWriter::DailyFileWriter(std::filesystem::path dir, int fd, std::string date,
                                 std::size_t capacity)
    : m_dir(std::move(dir)), m_capacity(capacity), m_fd(fd), m_date(std::move(date)) {}

DailyFileWriter::~DailyFileWriter() {
  stop();
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

bool DailyFileWriter::submit(std::chrono::system_clock::time_point at, std::string line) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping || m_queue.size() >= m_capacity) {
      return false;
    }
    m_queue.push_back(Entry{at, std::move(line)});
    ++m_queued_total;
  }
  m_has_work.notify_one();
  return true;
}

void DailyFileWriter::flush() {
  std::unique_lock lock(m_mutex);
  const std::uint64_t target = m_queued_total;
  m_progressed.wait(lock, [&] { return m_written_total >= target || m_stopped; });
}

bool DailyFileWriter::flush_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  const std::uint64_t target = m_queued_total;
  return m_progressed.wait_for(lock, limit, [&] {
    return m_written_total >= target || m_stopped;
  }) && m_written_total >= target;
}

void DailyFileWriter::start() {
  std::lock_guard lock(m_mutex);
  if (!m_thread.joinable() && !m_stopped) {
    m_thread = std::thread([this] { run(); });
  }
}

void DailyFileWriter::stop() {
  start();  // a writer that never ran still owes its queued lines
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_has_work.notify_one();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) {
    m_thread.join();
  }
}

void DailyFileWriter::run() {
  // Lines are taken from the queue all at once and written in large pieces: under a flood of
  // records, one write per line lets the queue grow to its capacity, holding every waiting line in
  // memory.
  std::deque<Entry> batch;
  std::unique_lock lock(m_mutex);
  while (true) {
    m_has_work.wait(lock, [&] { return !m_queue.empty() || m_stopping; });
    if (m_queue.empty()) {
      break;
    }
    batch.swap(m_queue);
    lock.unlock();
    write_entries(batch);
    const std::size_t count = batch.size();
    batch.clear();
    lock.lock();
    m_written_total += count;
    m_progressed.notify_all();
  }
  m_stopped = true;
  m_progressed.notify_all();
}

void DailyFileWriter::write_entries(const std::deque<Entry>& entries) {
  constexpr std::size_t kPieceSize = 64 * 1024;
  std::string piece;
  std::optional<std::chrono::sys_days> last_day;
  for (const Entry& entry : entries) {
    const auto day = std::chrono::floor<std::chrono::days>(entry.at);
    if (day != last_day) {
      last_day = day;
      // Dates only move forward: a record stamped just before midnight that arrives after the
      // first record of the new day stays in the new day's file instead of reopening yesterday's.
      const std::string date = utc_date(entry.at);
      if (date > m_date) {
        if (auto fd = open_append(m_dir / daily_file_name(entry.at))) {
          write_all(m_fd, piece);
          piece.clear();
          ::close(m_fd);
          m_fd = *fd;
          m_date = date;
        }
      }
    }
    piece += entry.line;
    if (piece.size() >= kPieceSize) {
      write_all(m_fd, piece);
      piece.clear();
    }
  }
  write_all(m_fd, piece);
}

}  // namespace halvex_core::logging
