#include "toolchain/validate/captured.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/result.hpp"
#include "base/try.hpp"
#include "toolchain/unix/process.hpp"
#include "toolchain/unix/text.hpp"

namespace halvex_lib::toolchain {
namespace {

using Clock = std::chrono::steady_clock;

void append_capped(CappedRead& read, std::string_view chunk, std::size_t cap) {
  if (chunk.empty()) return;
  const std::size_t room = cap - std::min(cap, read.bytes.size());
  if (chunk.size() > room) read.truncated = true;
  read.bytes.append(chunk.substr(0, std::min(room, chunk.size())));
}

// One output stream's reader: a thread that reads the pipe to its end, beside a wake-up pipe that
// stops it early. A descendant of the child may hold the stream open for as long as it likes; the
// run stops the reader once its wait has run out and joins it, so no run leaves a thread behind.
class StreamReader {
 public:
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;
  ~StreamReader() { stop_and_join(); }

  // Starts the thread; the system's error when the wake-up pipe or the thread cannot be had.
  static Result<std::unique_ptr<StreamReader>, std::error_code> start(UniqueFd fd,
                                                                      std::size_t cap) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      return std::unexpected(std::error_code(errno, std::system_category()));
    }
    auto reader =
        std::unique_ptr<StreamReader>(new StreamReader(UniqueFd(wake[0]), UniqueFd(wake[1])));
    try {
      reader->m_thread = std::thread(&StreamReader::run, reader.get(), std::move(fd), cap);
    } catch (const std::system_error& e) {
      return std::unexpected(e.code());
    }
    return reader;
  }

  // The stream's result once it has ended, waiting at most `wait` for that. A stream still open
  // then gives what was read so far, marked truncated.
  CappedRead finish(std::chrono::milliseconds wait) {
    bool ended = false;
    {
      std::unique_lock lock(m_mutex);
      ended = m_ended.wait_for(lock, wait, [&] { return m_done; });
    }
    stop_and_join();
    CappedRead read = std::move(m_read);
    if (!ended) read.truncated = true;
    return read;
  }

 private:
  StreamReader(UniqueFd wake_read, UniqueFd wake_write)
      : m_wake_read(std::move(wake_read)), m_wake_write(std::move(wake_write)) {}

  void stop_and_join() {
    if (!m_thread.joinable()) return;
    const char byte = 0;
    // The pipe is empty until now, so the one byte always fits.
    while (::write(m_wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
  }

  void run(UniqueFd fd, std::size_t cap) {
    char buffer[kReadChunk];
    pollfd watched[2] = {{fd.get(), POLLIN, 0}, {m_wake_read.get(), POLLIN, 0}};
    while (true) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        std::lock_guard lock(m_mutex);
        m_read.truncated = true;
        break;
      }
      if (watched[1].revents != 0) break;  // stopped: the run has stopped waiting
      if (watched[0].revents == 0) continue;
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n == 0) break;
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::lock_guard lock(m_mutex);
      if (n < 0) {
        m_read.truncated = true;
        break;
      }
      append_capped(m_read, std::string_view(buffer, static_cast<std::size_t>(n)), cap);
    }
    fd.reset();
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_ended.notify_all();
  }

  UniqueFd m_wake_read;
  UniqueFd m_wake_write;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_ended;
  CappedRead m_read;
  bool m_done = false;
};

// Polls the child every `poll` until it ends (its raw wait status) or `limit` has passed
// (nothing: it still runs).
Result<std::optional<int>, std::error_code> wait_for_exit(pid_t pid,
                                                          std::chrono::milliseconds limit,
                                                          std::chrono::milliseconds poll) {
  const auto since = Clock::now();
  while (true) {
    auto ended = try_wait(pid);
    if (!ended || *ended || Clock::now() - since >= limit) return ended;
    std::this_thread::sleep_for(poll);
  }
}

}  // namespace

std::string Captured::stdout_text() const {
  return lossy_utf8(stdout_bytes);
}

CappedRead read_capped(int fd, std::size_t cap) {
  CappedRead read;
  char buffer[kReadChunk];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      read.truncated = true;
      break;
    }
    append_capped(read, std::string_view(buffer, static_cast<std::size_t>(n)), cap);
  }
  return read;
}

Result<Captured, std::error_code> run_captured(const Command& command,
                                               std::chrono::milliseconds timeout, std::size_t cap,
                                               const RunTimings& timings) {
  SpawnedChild child = TRY(spawn_captured(command.program, command.args, command.env));
  const pid_t pid = child.pid;

  auto out_reader = StreamReader::start(std::move(child.stdout_read), cap);
  auto err_reader = out_reader ? StreamReader::start(std::move(child.stderr_read), cap)
                               : std::unexpected(out_reader.error());
  if (!out_reader || !err_reader) {
    kill_group(pid);
    ignore_result(wait_blocking(pid), "only reaps the child killed above");
    return std::unexpected(err_reader.error());
  }

  // On every return below, a reader still running is stopped and joined (its destructor).
  Captured captured;
  auto status = wait_for_exit(pid, timeout, timings.poll);
  if (status && !*status) {
    // Still running, so not reaped: its id still names its process group.
    kill_group(pid);
    captured.timed_out = true;
    status = wait_for_exit(pid, timings.kill_grace, timings.poll);
  }
  if (!status) return std::unexpected(status.error());

  CappedRead out = (*out_reader)->finish(timings.reader_wait);
  CappedRead err = (*err_reader)->finish(timings.reader_wait);
  captured.stdout_bytes = std::move(out.bytes);
  captured.stderr_bytes = std::move(err.bytes);
  captured.truncated = out.truncated || err.truncated;
  if (*status) captured.exit_code = exit_code_of(**status);
  return captured;
}

}  // namespace halvex_lib::toolchain
