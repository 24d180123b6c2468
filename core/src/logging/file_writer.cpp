#include "logging/file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "logging/line_format.hpp"
#include "logging/logging.hpp"

namespace halvex_core::logging {
namespace {

std::expected<int, std::string> open_append(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(std::system_category().message(errno));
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

std::expected<std::shared_ptr<DailyFileWriter>, std::string> DailyFileWriter::open(
    const std::filesystem::path& dir, std::chrono::system_clock::time_point now, std::size_t capacity,
    bool start_thread) {
  auto fd = open_append(dir / daily_file_name(now));
  if (!fd) {
    return std::unexpected(fd.error());
  }
  std::shared_ptr<DailyFileWriter> writer(new DailyFileWriter(dir, *fd, utc_date(now), capacity));
  if (start_thread) {
    writer->start();
  }
  return writer;
}

DailyFileWriter::DailyFileWriter(std::filesystem::path dir, int fd, std::string date, std::size_t capacity)
    : dir_(std::move(dir)), capacity_(capacity), fd_(fd), date_(std::move(date)) {}

DailyFileWriter::~DailyFileWriter() {
  stop();
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool DailyFileWriter::submit(std::chrono::system_clock::time_point at, std::string line) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || queue_.size() >= capacity_) {
      return false;
    }
    queue_.push_back(Entry{at, std::move(line)});
    ++queued_total_;
  }
  has_work_.notify_one();
  return true;
}

void DailyFileWriter::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_total_;
  progressed_.wait(lock, [&] { return written_total_ >= target || stopped_; });
}

void DailyFileWriter::start() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable() && !stopped_) {
    thread_ = std::thread([this] { run(); });
  }
}

void DailyFileWriter::stop() {
  start();  // a writer that never ran still owes its queued lines
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  has_work_.notify_one();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

void DailyFileWriter::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    has_work_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    if (queue_.empty()) {
      break;
    }
    Entry entry = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    write_entry(entry);
    lock.lock();
    ++written_total_;
    progressed_.notify_all();
  }
  stopped_ = true;
  progressed_.notify_all();
}

void DailyFileWriter::write_entry(const Entry& entry) {
  // Dates only move forward: a record stamped just before midnight that arrives after the first
  // record of the new day stays in the new day's file instead of reopening yesterday's.
  const std::string date = utc_date(entry.at);
  if (date > date_) {
    if (auto fd = open_append(dir_ / daily_file_name(entry.at))) {
      ::close(fd_);
      fd_ = *fd;
      date_ = date;
    }
  }
  write_all(fd_, entry.line);
}

}  // namespace halvex_core::logging
