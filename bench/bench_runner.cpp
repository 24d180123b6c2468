// The process runner's cost: children per second through run_captured beside a bare posix_spawn +
// waitpid of the same program in the same run (the difference is mostly the 10 ms poll and the
// two reader threads), and the rate at which a child's 64 MiB of output is drained past the cap,
// with the process's resident set size before and after (it must stay flat: only the cap is kept).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "toolchain/runner.hpp"
#include "toolchain/unix/host_env.hpp"
#include "toolchain/validate/captured.hpp"

extern char** environ;

namespace {

using namespace halvex_lib::toolchain;
using namespace std::chrono_literals;

const HostEnv& host() {
  static const HostEnv env = HostEnv::from_process();
  return env;
}

std::filesystem::path on_path(const std::string& name) {
  const auto path = host().get("PATH").value_or("/usr/bin:/bin");
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto colon = path.find(':', at);
    const auto dir = path.substr(at, colon == std::string_view::npos ? path.npos : colon - at);
    const auto candidate = std::filesystem::path(std::string(dir)) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  return "/bin/" + name;
}

// The resident set size now, in KiB.
long resident_kib() {
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

long peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_RunCaptured(benchmark::State& state) {
  const Command command = clean_command(on_path("true"), host());
  for (auto _ : state) {
    auto result = run_captured(command, 15s, kCaptureCap);
    if (!result || result->exit_code != 0) state.SkipWithError("true did not run");
  }
  state.counters["children_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunCaptured)->UseRealTime()->MinTime(2.0);

void BM_BareSpawnWait(benchmark::State& state) {
  const std::string program = on_path("true").string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  state.counters["children_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareSpawnWait)->UseRealTime()->MinTime(2.0);

void BM_Drain64MiB(benchmark::State& state) {
  constexpr std::int64_t kBytes = 64ll << 20;
  Command command = clean_command(on_path("head"), host());
  command.args = {"-c", std::to_string(kBytes), "/dev/zero"};
  const long rss_before = resident_kib();
  const long peak_before = peak_resident_kib();
  for (auto _ : state) {
    auto result = run_captured(command, 60s, kCaptureCap);
    if (!result || !result->truncated || result->stdout_bytes.size() != kCaptureCap) {
      state.SkipWithError("head did not write past the cap");
    }
  }
  state.SetBytesProcessed(state.iterations() * kBytes);
  state.counters["MB_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kBytes) / 1e6, benchmark::Counter::kIsRate);
  state.counters["rss_before_kib"] = static_cast<double>(rss_before);
  state.counters["rss_after_kib"] = static_cast<double>(resident_kib());
  state.counters["peak_rss_before_kib"] = static_cast<double>(peak_before);
  state.counters["peak_rss_after_kib"] = static_cast<double>(peak_resident_kib());
}
BENCHMARK(BM_Drain64MiB)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
