#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace halvex_core::test_support {

std::unique_ptr<ChildProcess> ChildProcess::start(
    const std::vector<std::string>& argv,
    const std::optional<std::vector<std::string>>& environment) {
  if (argv.empty()) return nullptr;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> words = argv;
  std::vector<char*> args;
  for (auto& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  std::vector<std::string> variables = environment.value_or(std::vector<std::string>{});
  std::vector<char*> env;
  for (auto& variable : variables) env.push_back(variable.data());
  env.push_back(nullptr);
  auto child = std::unique_ptr<ChildProcess>(new ChildProcess);
  const int spawned = ::posix_spawn(&child->m_pid, args[0], &actions, nullptr, args.data(),
                                    environment ? env.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  child->m_out = out[0];
  if (spawned != 0) {
    child->m_pid = -1;
    return nullptr;
  }
  return child;
}

ChildProcess::~ChildProcess() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) ::close(m_out);
}

std::optional<std::string> ChildProcess::next_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto end = m_pending.find('\n'); end != std::string::npos) {
      std::string line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{m_out, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char chunk[512];
    const auto got = ::read(m_out, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    m_pending.append(chunk, static_cast<std::size_t>(got));
  }
}

void ChildProcess::signal(int signal_number) {
  if (m_pid > 0) ::kill(m_pid, signal_number);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (m_pid <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

int ChildProcess::terminate() {
  signal(SIGTERM);
  return wait().value_or(-1);
}

}  // namespace halvex_core::test_support
