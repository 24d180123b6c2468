#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "support/toolchain_fixtures.hpp"
#include "toolchain/runner.hpp"
#include "toolchain/unix/host_env.hpp"
#include "toolchain/unix/unique_fd.hpp"
#include "toolchain/validate/captured.hpp"

namespace halvex_lib::toolchain {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::make_exe;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// A generous bound for runs that are expected to end by themselves; only a hang reaches it.
constexpr auto kNoTimeout = std::chrono::milliseconds(60s);

Command shell(const std::string& script, std::vector<std::string> args = {}) {
  static const HostEnv host = HostEnv::from_process();
  Command command = clean_command("/bin/sh", host);
  command.args = {"-c", script, "sh"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

Captured run_ok(const Command& command, std::chrono::milliseconds timeout = kNoTimeout,
                const RunTimings& timings = {}) {
  auto result = run_captured(command, timeout, kCaptureCap, timings);
  EXPECT_TRUE(result.has_value()) << result.error().message();
  return result.value_or(Captured{});
}

// Whether the process is gone (or only a zombie left for its new parent to reap).
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const auto stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return true;
  const auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() &&
         (stat->at(close + 2) == 'Z' || stat->at(close + 2) == 'X');
}

// Waits for the event, with a bound only a hang reaches.
template <class F>
bool wait_until(F done) {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(RunCaptured, CapturesBothStreamsAndTheExitCode) {
  const Captured c = run_ok(shell("printf 'out\\n'; printf 'err\\n' >&2; exit 3"));
  EXPECT_EQ(c, (Captured{"out\n", "err\n", 3, false, false}));
}

TEST(RunCaptured, KeepsAtMostTheCapAndDrainsTheRest) {
  struct Case {
    const char* name;
    std::size_t written;
    std::size_t kept;
    bool truncated;
  };
  const Case cases[] = {
      {"exactly the cap", 65536, 65536, false},
      {"one byte over", 65537, 65536, true},
      // The child is never blocked by a full pipe: it ends by itself.
      {"one MiB", 1 << 20, 65536, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Captured out = run_ok(shell("head -c \"$1\" /dev/zero", {std::to_string(c.written)}));
    EXPECT_EQ(out.stdout_bytes, std::string(c.kept, '\0'));
    EXPECT_EQ(out.truncated, c.truncated);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_FALSE(out.timed_out);

    const Captured err = run_ok(shell("head -c \"$1\" /dev/zero >&2", {std::to_string(c.written)}));
    EXPECT_EQ(err.stderr_bytes.size(), c.kept);
    EXPECT_EQ(err.truncated, c.truncated);
  }
}

TEST(RunCaptured, StartFailuresAreSystemErrors) {
  TempDir dir;
  const auto no_shebang = make_exe(dir.path(), "no-shebang", "echo hi\n");
  write_file(dir / "not-executable", "#!/bin/sh\necho hi\n", 0644);
  fs::create_directory(dir / "a-directory");
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    fs::path program;
    std::vector<std::string> args;
    int error;
  };
  const Case cases[] = {
      {"script without an interpreter line", no_shebang, {}, ENOEXEC},
      {"no execute bit", dir / "not-executable", {}, EACCES},
      {"missing path", dir / "missing", {}, ENOENT},
      {"a directory", dir / "a-directory", {}, EACCES},
      {"empty path", fs::path(), {}, ENOENT},
      // Cut at the NUL, these would run /bin/sh, or hand it another argument.
      {"program path with a NUL", "/bin/sh" + nul + "x", {}, ENOENT},
      {"argument with a NUL", "/bin/sh", {"-c", "exit 0" + nul + "; rm -rf x"}, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Command command;
    command.program = c.program;
    command.args = c.args;
    auto result = run_captured(command, kNoTimeout, kCaptureCap);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), std::error_code(c.error, std::system_category()));
  }
}

TEST(RunCaptured, SignalBeforeTheTimeOutGivesMinusOneWithoutTimedOut) {
  const Captured c = run_ok(shell("printf partial; kill -KILL $$"));
  EXPECT_EQ(c, (Captured{"partial", "", -1, false, false}));
}

TEST(RunCaptured, TimeOutKillsTheChildAndItsGrandchildren) {
  TempDir dir;
  const auto pid_file = dir / "grandchild.pid";
  const Captured c = run_ok(
      shell("sleep 30 & echo $! > \"$1\"; printf started; wait", {pid_file.string()}), 200ms);
  EXPECT_TRUE(c.timed_out);
  EXPECT_EQ(c.exit_code, -1);
  EXPECT_EQ(c.stdout_bytes, "started");
  // The grandchild held the pipes too; the group kill closed them, so nothing was cut off.
  EXPECT_FALSE(c.truncated);

  const auto pid_text = read_file(pid_file);
  ASSERT_TRUE(pid_text.has_value());
  const pid_t grandchild = std::stoi(*pid_text);
  EXPECT_TRUE(wait_until([&] { return process_gone(grandchild); }));
}

// The threads of this process; the suite starts none of its own besides the runs' readers.
std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

TEST(RunCaptured, AStreamHeldOpenByADescendantEndsTheRunWithoutLeavingAThread) {
  struct Case {
    const char* name;
    // Writes the pid of the descendant that holds both output pipes for a minute to "$1".
    std::string script;
    std::chrono::milliseconds timeout;
    std::optional<std::int32_t> exit_code;
    bool timed_out;
    std::string out;
  };
  const Case cases[] = {
      {"the child exits at once", "echo hi; sleep 60 & echo $! > \"$1\"", kNoTimeout, 0, false,
       "hi\n"},
      // A grandchild in a session of its own survives the group kill.
      {"the child is killed at its time-out",
       "setsid sleep 60 & echo $! > \"$1\"; echo hi; exec sleep 60", 1s, -1, true, "hi\n"},
  };
  // The thread sanitizer starts a helper thread of its own with the first thread of the process:
  // one plain run first, so that only the runs' own threads can change the count.
  (void)run_ok(shell("exit 0"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto pid_file = dir / "holder.pid";
    RunTimings timings;
    timings.reader_wait = 300ms;
    const std::size_t threads_before = thread_count();
    const Captured captured = run_ok(shell(c.script, {pid_file.string()}), c.timeout, timings);
    EXPECT_EQ(thread_count(), threads_before) << "a reader thread outlived the run";
    EXPECT_EQ(captured.exit_code, c.exit_code);
    EXPECT_EQ(captured.timed_out, c.timed_out);
    EXPECT_EQ(captured.stdout_bytes, c.out);
    EXPECT_EQ(captured.stderr_bytes, "");
    EXPECT_TRUE(captured.truncated);

    const auto pid_text = read_file(pid_file);
    ASSERT_TRUE(pid_text.has_value());
    const pid_t holder = std::stoi(*pid_text);
    ::kill(holder, SIGKILL);
    EXPECT_TRUE(wait_until([&] { return process_gone(holder); }));
  }
}

TEST(RunCaptured, ChildGetsNullInputOnlyTheStandardDescriptorsAndDefaultSignals) {
  // Descriptors this process holds without close-on-exec, as some libraries create them.
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  ASSERT_TRUE(socket);
  int raw_pipe[2];
  ASSERT_EQ(::pipe(raw_pipe), 0);
  UniqueFd pipe_read(raw_pipe[0]);
  UniqueFd pipe_write(raw_pipe[1]);

  // A blocked signal in this thread and an ignored one in the process.
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigset_t previous_mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &previous_mask), 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous_usr2 {};
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous_usr2), 0);

  // The shell lists its own descriptors (ls runs as its child) and reads its empty input.
  const Captured fds = run_ok(shell("ls /proc/$$/fd; readlink /proc/$$/fd/0; cat"));
  // grep started directly reports the signal state it was started with (a shell would block
  // signals around its own forks).
  const auto grep = test_support::find_on_path("grep");
  ASSERT_TRUE(grep.has_value());
  Command signals = clean_command(*grep, HostEnv{});
  signals.args = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
  const Captured status = run_ok(signals);

  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGUSR2, &previous_usr2, nullptr);

  EXPECT_EQ(fds, (Captured{"0\n1\n2\n/dev/null\n", "", 0, false, false}));
  unsigned long long blocked = 0;
  unsigned long long ignored = 0;
  ASSERT_EQ(
      std::sscanf(status.stdout_bytes.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored),
      2)
      << status.stdout_bytes;
  EXPECT_EQ(blocked, 0u);
  // glibc's posix_spawn leaves its two reserved signals (32 and 33, which no program may use)
  // ignored in every child; every other signal has its default disposition.
  const unsigned long long glibc_reserved = (1ull << 31) | (1ull << 32);
  EXPECT_EQ(ignored & ~glibc_reserved, 0u) << std::hex << ignored;
}

TEST(RunCaptured, QuickRunIsNotHeldUpByASlowOneStartedMeanwhile) {
  TempDir dir;
  const auto quick_gate = dir / "quick";
  const auto slow_gate = dir / "slow";
  ASSERT_EQ(::mkfifo(quick_gate.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(slow_gate.c_str(), 0600), 0);

  auto quick = std::async(std::launch::async, [&] {
    return run_captured(shell("read line < \"$1\"; echo \"quick $line\"", {quick_gate.string()}),
                        kNoTimeout, kCaptureCap);
  });
  // Opening a FIFO for writing waits until its reader opened it: the quick child runs and its
  // pipes exist.
  std::ofstream quick_writer(quick_gate);

  auto slow = std::async(std::launch::async, [&] {
    return run_captured(shell("read line < \"$1\"; echo \"slow $line\"", {slow_gate.string()}),
                        kNoTimeout, kCaptureCap);
  });
  std::ofstream slow_writer(slow_gate);

  // Had the slow child inherited the quick run's pipes, the quick run's readers would wait for
  // the slow child and come back truncated.
  quick_writer << "done" << std::endl;
  quick_writer.close();
  auto quick_result = quick.get();
  ASSERT_TRUE(quick_result.has_value());
  EXPECT_EQ(*quick_result, (Captured{"quick done\n", "", 0, false, false}));
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);

  slow_writer << "done" << std::endl;
  slow_writer.close();
  auto slow_result = slow.get();
  ASSERT_TRUE(slow_result.has_value());
  EXPECT_EQ(slow_result->stdout_bytes, "slow done\n");
}

TEST(ReadCapped, KeepsTheCapDrainsTheRestAndFlagsReadErrors) {
  TempDir dir;
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t cap;
    bool truncated;
  };
  const Case cases[] = {
      {"empty", 0, 16, false},
      {"exactly the cap", 16, 16, false},
      {"one over the cap", 17, 16, true},
      {"many chunks past the cap", 100000, 65536, true},
      {"cap in the middle of a chunk", 8192 * 3, 8192 + 100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, 'x');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    write_file(dir / "data", bytes);
    UniqueFd fd(::open((dir / "data").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const CappedRead read = read_capped(fd.get(), c.cap);
    EXPECT_EQ(read.bytes, bytes.substr(0, c.cap));
    EXPECT_EQ(read.truncated, c.truncated);
  }

  // A read that fails ends the reading with the flag set.
  UniqueFd write_only(::open((dir / "data").c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(write_only);
  EXPECT_EQ(read_capped(write_only.get(), 16), (CappedRead{"", true}));
}

}  // namespace
}  // namespace halvex_lib::toolchain
