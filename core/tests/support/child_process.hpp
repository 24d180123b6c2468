#pragma once
// A program started as a child process for end-to-end tests: its standard output read line by
// line, signals, and a bounded wait for its end. A child still running when the object goes is
// killed and reaped.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvex_core::test_support {

using namespace std::chrono_literals;

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments; `environment` replaces the test's own environment
  // when given ("NAME=value" entries). Nothing when it could not be started.
  static std::unique_ptr<ChildProcess> start(
      const std::vector<std::string>& argv,
      const std::optional<std::vector<std::string>>& environment = std::nullopt);

  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return m_pid; }

  // The next line of its standard output; nothing when the output ended or no line came in time.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout = 60s);

  void signal(int signal_number);

  // Its exit status once it has ended (the exit code, or 128 + the signal that ended it); nothing
  // when it is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout = 60s);

  // Sends SIGTERM and waits for the status (-1 when it does not end in time).
  int terminate();

 private:
  ChildProcess() = default;

  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_pending;
};

}  // namespace halvex_core::test_support
