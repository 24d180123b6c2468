#include "toolchain/validate/captured.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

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

// One stream's result, shared between its reader thread and the run that collects it.
struct StreamSlot {
  std::mutex mutex;
  std::condition_variable delivered;
  CappedRead read;
  bool done = false;
  // The run stopped waiting; the reader only drains from now on.
  bool abandoned = false;
};

void read_stream(UniqueFd fd, std::size_t cap, const std::shared_ptr<StreamSlot>& slot) {
  char buffer[kReadChunk];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard lock(slot->mutex);
    if (n < 0) {
      slot->read.truncated = true;
      break;
    }
    if (!slot->abandoned) {
      append_capped(slot->read, std::string_view(buffer, static_cast<std::size_t>(n)), cap);
    }
  }
  fd.reset();
  std::lock_guard lock(slot->mutex);
  slot->done = true;
  slot->delivered.notify_all();
}

CappedRead collect(StreamSlot& slot, std::thread& reader, std::chrono::milliseconds wait) {
  std::unique_lock lock(slot.mutex);
  if (slot.delivered.wait_for(lock, wait, [&] { return slot.done; })) {
    CappedRead read = std::move(slot.read);
    lock.unlock();
    reader.join();
    return read;
  }
  // A descendant of the child still holds the pipe: keep what arrived, and let the reader drain
  // until that descendant goes away.
  slot.abandoned = true;
  CappedRead read = std::move(slot.read);
  read.truncated = true;
  lock.unlock();
  reader.detach();
  return read;
}

// Polls the child every `poll` until it ends (its raw wait status) or `limit` has passed
// (nothing: it still runs).
std::expected<std::optional<int>, std::error_code> wait_for_exit(pid_t pid,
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

std::expected<Captured, std::error_code> run_captured(const Command& command,
                                                      std::chrono::milliseconds timeout,
                                                      std::size_t cap, const RunTimings& timings) {
  auto child = spawn_captured(command.program, command.args, command.env);
  if (!child) return std::unexpected(child.error());
  const pid_t pid = child->pid;

  auto out_slot = std::make_shared<StreamSlot>();
  auto err_slot = std::make_shared<StreamSlot>();
  std::thread out_reader;
  std::thread err_reader;
  try {
    out_reader = std::thread(read_stream, std::move(child->stdout_read), cap, out_slot);
    err_reader = std::thread(read_stream, std::move(child->stderr_read), cap, err_slot);
  } catch (const std::system_error& e) {
    kill_group(pid);
    (void)wait_blocking(pid);
    if (out_reader.joinable()) (void)collect(*out_slot, out_reader, timings.reader_wait);
    return std::unexpected(e.code());
  }

  const auto leave_readers = [&] {
    out_reader.detach();
    err_reader.detach();
  };

  Captured captured;
  auto status = wait_for_exit(pid, timeout, timings.poll);
  if (status && !*status) {
    // Still running, so not reaped: its id still names its process group.
    kill_group(pid);
    captured.timed_out = true;
    status = wait_for_exit(pid, timings.kill_grace, timings.poll);
  }
  if (!status) {
    leave_readers();
    return std::unexpected(status.error());
  }

  CappedRead out = collect(*out_slot, out_reader, timings.reader_wait);
  CappedRead err = collect(*err_slot, err_reader, timings.reader_wait);
  captured.stdout_bytes = std::move(out.bytes);
  captured.stderr_bytes = std::move(err.bytes);
  captured.truncated = out.truncated || err.truncated;
  if (*status) captured.exit_code = exit_code_of(**status);
  return captured;
}

}  // namespace halvex_lib::toolchain
