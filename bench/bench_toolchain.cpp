// The toolchain service's figures: unforced status calls per second from 1 and from 8 tasks, the
// wall time of a forced resolution with the machine's node and npm and a fake adapter, and what a
// burst of concurrent forced calls costs. Not a Google Benchmark: each mode prints one line (or
// nothing, for strace).
//
//   bench_toolchain unforced DIR CALLS TASKS   CALLS unforced calls spread over TASKS tasks
//   bench_toolchain quiet DIR CALLS            CALLS unforced calls over a chain of the machine's
//                                              files, resolved without children; prints nothing
//   bench_toolchain forced DIR RUNS            the median and slowest of RUNS forced resolutions
//   bench_toolchain burst DIR CALLERS          the resolutions that CALLERS concurrent forced calls
//                                              cost
//
// DIR receives the fake adapter (dist/cli.js, a Node script answering `version --json`) and the
// data home; the adapter is found through HALVEX_ADAPTER_BIN.

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/runtime.hpp"
#include "toolchain/model/records.hpp"
#include "toolchain/resolve.hpp"
#include "toolchain/semver.hpp"
#include "toolchain/service/toolchain_service.hpp"
#include "toolchain/unix/paths.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace halvex_lib::toolchain;
using Clock = std::chrono::steady_clock;

constexpr const char* kFakeAdapter = R"(#!/usr/bin/env node
'use strict';
const args = process.argv.slice(2);
if (args[0] === 'version' && args[args.length - 1] === '--json') {
  process.stdout.write(JSON.stringify({ ok: true, data: { name: '@halvex/adapter', version: '0.1.8' } }));
} else {
  process.stdout.write(JSON.stringify({ ok: false, error: { message: 'unsupported' } }));
  process.exitCode = 1;
}
)";

fs::path fake_adapter(const fs::path& dir) {
  const fs::path script = dir / "adapter/dist/cli.js";
  if (!fs::exists(script)) {
    fs::create_directories(script.parent_path());
    std::ofstream(script) << kFakeAdapter;
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  return script;
}

HostEnv host_of(const fs::path& dir) {
  HostEnv host = HostEnv::from_process();
  host.set("HALVEX_ADAPTER_BIN", fake_adapter(dir).native());
  return host;
}

template <class T>
T wait(std::future<T>& done) {
  if (done.wait_for(std::chrono::minutes(5)) != std::future_status::ready) {
    std::fprintf(stderr, "a call did not finish\n");
    std::exit(1);
  }
  return done.get();
}

struct Bench {
  halvex_lib::Runtime runtime{halvex_lib::RuntimeOptions{0, 16}};
  std::shared_ptr<std::atomic<int>> resolutions = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<ToolchainService> service;

  Bench(const fs::path& dir, Resolver resolver) {
    ToolchainServiceOptions options;
    options.blocking = runtime.blocking_executor();
    options.host = host_of(dir);
    options.data_home = dir / "data";
    options.resolver = [count = resolutions, inner = std::move(resolver)](
                           const ToolchainDocument& document,
                           const std::optional<std::string>& warning, bool store_invalid) {
      count->fetch_add(1);
      return inner(document, warning, store_invalid);
    };
    service = ToolchainService::create(std::move(options));
  }

  ToolchainStatus status(bool force) {
    auto done = asio::co_spawn(runtime.executor(), service->status(force), asio::use_future);
    return wait(done);
  }
};

// The program's resolution over the process's environment and the fake adapter.
Resolver real_resolver(const fs::path& dir) {
  ResolveEnv env;
  env.discovery.host = host_of(dir);
  return [env](const ToolchainDocument& document, const std::optional<std::string>& warning,
               bool store_invalid) { return resolve(document, warning, store_invalid, env); };
}

// A chain of the machine's node and npm script and the fake adapter, without running anything.
Resolver replayed_resolver(const fs::path& dir) {
  const auto node = canonical_path("/usr/bin/node");
  const auto npm = canonical_path("/usr/bin/npm");
  if (!node || !npm) {
    std::fprintf(stderr, "no /usr/bin/node or /usr/bin/npm\n");
    std::exit(1);
  }
  auto chain = std::make_shared<ResolvedToolchain>();
  chain->node = ValidatedNode{*node, "processPath", *semver::parse("20.0.0")};
  chain->npm.cli = *npm;
  chain->npm.version = *semver::parse("10.0.0");
  chain->adapter =
      ValidatedAdapter{fake_adapter(dir), "override", std::nullopt, *semver::parse("0.1.8")};
  return [chain](const ToolchainDocument&, const std::optional<std::string>&, bool) {
    ResolveOutcome outcome;
    outcome.status.state = ToolchainState::Ready;
    outcome.resolved = chain;
    return outcome;
  };
}

asio::awaitable<void> unforced_calls(std::shared_ptr<ToolchainService> service, int calls) {
  for (int i = 0; i < calls; ++i) {
    ToolchainStatus status = co_await service->status(false);
    (void)status;
  }
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s unforced|quiet|forced|burst DIR COUNT [TASKS]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path dir = argv[2];
  const int count = std::max(0, std::atoi(argv[3]));

  if (mode == "quiet") {
    Bench bench(dir, replayed_resolver(dir));
    bench.status(true);
    auto done = asio::co_spawn(bench.runtime.executor(), unforced_calls(bench.service, count),
                               asio::use_future);
    wait(done);
    return 0;
  }

  Bench bench(dir, real_resolver(dir));
  const ToolchainStatus first = bench.status(true);
  if (first.state != ToolchainState::Ready) {
    std::fprintf(stderr, "the toolchain is not ready here: %s\n", first.summary.c_str());
    return 1;
  }

  if (mode == "unforced") {
    const int tasks = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    const int per_task = count / tasks;
    const auto start = Clock::now();
    std::vector<std::future<void>> running;
    for (int i = 0; i < tasks; ++i) {
      running.push_back(asio::co_spawn(bench.runtime.executor(),
                                       unforced_calls(bench.service, per_task), asio::use_future));
    }
    for (auto& task : running) wait(task);
    const double elapsed = seconds_since(start);
    std::printf("unforced status from %d task%s: %.0f calls/s (%d calls, %d resolution%s)\n", tasks,
                tasks == 1 ? "" : "s", per_task * tasks / elapsed, per_task * tasks,
                bench.resolutions->load(), bench.resolutions->load() == 1 ? "" : "s");
  } else if (mode == "forced") {
    std::vector<double> millis;
    for (int i = 0; i < count; ++i) {
      const auto start = Clock::now();
      bench.status(true);
      millis.push_back(seconds_since(start) * 1000);
    }
    std::sort(millis.begin(), millis.end());
    if (!millis.empty()) {
      std::printf("%.1f %.1f %s\n", millis[millis.size() / 2], millis.back(),
                  first.summary.c_str());
    }
  } else if (mode == "burst") {
    const int before = bench.resolutions->load();
    std::vector<std::future<ToolchainStatus>> callers;
    for (int i = 0; i < count; ++i) {
      callers.push_back(
          asio::co_spawn(bench.runtime.executor(), bench.service->status(true), asio::use_future));
    }
    std::vector<std::string> checked;
    for (auto& caller : callers) checked.push_back(wait(caller).checked_at);
    std::sort(checked.begin(), checked.end());
    checked.erase(std::unique(checked.begin(), checked.end()), checked.end());
    std::printf("%d concurrent forced calls: %d resolution%s, %zu distinct checkedAt\n", count,
                bench.resolutions->load() - before,
                bench.resolutions->load() - before == 1 ? "" : "s", checked.size());
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  return 0;
}
