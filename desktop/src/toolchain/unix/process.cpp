#include "toolchain/unix/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/try.hpp"

namespace halvex_lib::toolchain {
namespace {

std::error_code system_error(int err) {
  return {err, std::system_category()};
}

// Both ends close-on-exec from the start, so a child started by another thread at the same moment
// never inherits them. Ends that landed on 0-2 (a parent started with those closed) are moved up,
// or the child's own redirections would overwrite them.
Result<std::pair<UniqueFd, UniqueFd>, std::error_code> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  for (UniqueFd* end : {&read_end, &write_end}) {
    if (end->get() > 2) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) return std::unexpected(system_error(errno));
    end->reset(moved);
  }
  return std::pair{std::move(read_end), std::move(write_end)};
}

class FileActions {
 public:
  FileActions() { m_error = ::posix_spawn_file_actions_init(&m_actions); }
  ~FileActions() {
    if (m_error == 0) ::posix_spawn_file_actions_destroy(&m_actions);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &m_actions; }
  int error() const { return m_error; }

 private:
  posix_spawn_file_actions_t m_actions{};
  int m_error;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { m_error = ::posix_spawnattr_init(&m_attr); }
  ~SpawnAttributes() {
    if (m_error == 0) ::posix_spawnattr_destroy(&m_attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &m_attr; }
  int error() const { return m_error; }

 private:
  posix_spawnattr_t m_attr{};
  int m_error;
};

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// A null-terminated array of pointers into `strings`, which must outlive it.
std::vector<char*> c_strings(std::span<const std::string> strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<SpawnedChild, std::error_code> spawn_captured(const std::filesystem::path& program,
                                                     std::span<const std::string> args,
                                                     std::span<const std::string> env) {
  auto out = TRY(make_pipe());
  auto err = TRY(make_pipe());

  FileActions actions;
  if (actions.error() != 0) return std::unexpected(system_error(actions.error()));
  int rc = ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out.second.get(), 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err.second.get(), 2);
  // Descriptors that are not close-on-exec (sockets some libraries create) stay with us.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (rc != 0) return std::unexpected(system_error(rc));

  SpawnAttributes attr;
  if (attr.error() != 0) return std::unexpected(system_error(attr.error()));
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  rc = ::posix_spawnattr_setflags(
      attr.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(attr.get(), 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attr.get(), &all);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attr.get(), &none);
  if (rc != 0) return std::unexpected(system_error(rc));

  // The system would cut every text at its first NUL and so run another program or pass other
  // arguments: a program path with a NUL names no file, other texts with one are refused.
  const std::string& program_text = program.native();
  if (program_text.empty() || has_nul(program_text)) return std::unexpected(system_error(ENOENT));
  if (std::any_of(args.begin(), args.end(), has_nul) ||
      std::any_of(env.begin(), env.end(), has_nul)) {
    return std::unexpected(system_error(EINVAL));
  }
  std::vector<std::string> argv_strings;
  argv_strings.reserve(args.size() + 1);
  argv_strings.push_back(program_text);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  auto argv = c_strings(argv_strings);
  auto envp = c_strings(env);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program_text.c_str(), actions.get(), attr.get(), argv.data(),
                     envp.data());
  if (rc != 0) return std::unexpected(system_error(rc));
  // The write ends close here; the child holds its own copies.
  return SpawnedChild{pid, std::move(out.first), std::move(err.first)};
}

Result<std::optional<int>, std::error_code> try_wait(pid_t pid) {
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return std::optional<int>(status);
    if (r == 0) return std::optional<int>();
    if (errno == EINTR) continue;
    return std::unexpected(system_error(errno));
  }
}

Result<int, std::error_code> wait_blocking(pid_t pid) {
  while (true) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno == EINTR) continue;
    return std::unexpected(system_error(errno));
  }
}

void kill_group(pid_t pid) {
  if (pid <= 0) return;
  if (::kill(-pid, SIGKILL) != 0) (void)::kill(pid, SIGKILL);
}

int exit_code_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

}  // namespace halvex_lib::toolchain
