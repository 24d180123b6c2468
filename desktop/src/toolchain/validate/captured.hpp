#pragma once
// Running one child process to completion with its output captured: no standard input, both
// output streams read up to a cap each, a time-out after which the child's whole process group is
// killed, and one plain record of what happened. Blocking: callers run it on the pool for blocking
// work, never on an async task's thread. Nothing is kept between runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;

// The cap on each output stream for every run of this program.
inline constexpr std::size_t kCaptureCap = 65536;
// Pipes are read in chunks of this size.
inline constexpr std::size_t kReadChunk = 8192;

// A program, its arguments and the complete environment it runs with ("NAME=value" entries).
// The program is started directly: no PATH search, no shell.
struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

// The result of one finished run.
struct Captured {
  std::string stdout_bytes;  // at most the cap
  std::string stderr_bytes;  // at most the cap
  // The exit code of a normal exit, -1 when a signal ended the child; absent when its end was not
  // seen (still running when the grace after the kill ran out).
  std::optional<std::int32_t> exit_code;
  // The time-out elapsed before the child ended (whether or not it ended within the grace).
  bool timed_out = false;
  // Either stream lost bytes: more than the cap was written, a read failed, or the stream was
  // still open (held by a descendant) when its reader's wait ran out.
  bool truncated = false;

  // The standard output as UTF-8, invalid sequences replaced by U+FFFD; not trimmed.
  [[nodiscard]] std::string stdout_text() const;

  friend bool operator==(const Captured&, const Captured&) = default;
};

// How a run waits. The defaults are the program's; tests shorten them.
struct RunTimings {
  // Between two questions whether the child has ended.
  std::chrono::milliseconds poll{10};
  // After the kill, how long the child may take to end.
  std::chrono::milliseconds kill_grace{5000};
  // How long each stream's reader may take to deliver once the child has ended.
  std::chrono::milliseconds reader_wait{5000};
};

struct CappedRead {
  std::string bytes;
  bool truncated = false;

  friend bool operator==(const CappedRead&, const CappedRead&) = default;
};

// Reads `fd` to its end in chunks, keeping the first `cap` bytes and reading on (and dropping)
// past them so the writer never blocks on a full pipe. `truncated` is set when bytes were dropped
// or a read failed; a stream of exactly `cap` bytes is not truncated.
[[nodiscard]] CappedRead read_capped(int fd, std::size_t cap);

// Starts the command, captures both streams (each with its own reader thread) up to `cap` bytes,
// and waits for the child: polling every `timings.poll` until `timeout` has passed since the
// readers started, then SIGKILL to its process group and up to `timings.kill_grace` more. Each
// stream's result is then awaited for up to `timings.reader_wait`; a stream still open then (a
// descendant holds the pipe) gives what its reader has read so far, marked truncated. Every reader
// thread is stopped and joined before the run returns, whatever the outcome. A start failure, or a
// failing status query, is the system's error.
[[nodiscard]] Result<Captured, std::error_code> run_captured(const Command& command,
                                                             std::chrono::milliseconds timeout,
                                                             std::size_t cap,
                                                             const RunTimings& timings = {});

}  // namespace halvex_lib::toolchain
