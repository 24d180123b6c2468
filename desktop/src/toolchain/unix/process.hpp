#pragma once
// Starting a child process with captured output, asking whether it has ended, and killing it with
// everything it started. The child is started directly (posix_spawn, no PATH search, no shell)
// with standard input on /dev/null, both output streams on pipes, no other inherited descriptor,
// default signal dispositions, an empty signal mask and a process group of its own.
//
// Only ever wait for a specific child: a wait for any child (waitpid(-1)) or SIGCHLD ignored
// anywhere in the program would take other runs' statuses away from them.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

#include "base/result.hpp"
#include "toolchain/unix/unique_fd.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;

struct SpawnedChild {
  pid_t pid = -1;  // also the id of its process group
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

// Starts `program` with argv [program, args...] and exactly the environment `env` ("NAME=value"
// entries). A program that cannot be started (missing, not executable, no interpreter line)
// gives the system's error and leaves no child behind; a program path holding a NUL byte is
// ENOENT, an argument or variable holding one EINVAL.
[[nodiscard]] Result<SpawnedChild, std::error_code> spawn_captured(
    const std::filesystem::path& program, std::span<const std::string> args,
    std::span<const std::string> env);

// Whether the child has ended, without waiting: its raw wait status once it has (the child is
// then reaped), nothing while it runs.
[[nodiscard]] Result<std::optional<int>, std::error_code> try_wait(pid_t pid);

// Waits until the child has ended and reaps it.
[[nodiscard]] Result<int, std::error_code> wait_blocking(pid_t pid);

// SIGKILL to the child's whole process group (to the child alone should the group be gone).
// Must come before the child is reaped: afterwards its id may name another process. Failures
// are ignored.
void kill_group(pid_t pid);

// The exit code of a normal exit, -1 when a signal ended the child.
[[nodiscard]] int exit_code_of(int wait_status);

}  // namespace halvex_lib::toolchain
