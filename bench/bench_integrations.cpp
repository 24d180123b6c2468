// The integration status path's figures: the wall time of CALLERS concurrent status requests of
// the integrations screen (each a forced check, shared, then one adapter `detect` run) against the
// machine's node and npm and the fake adapter package installed in a private npm prefix. Not a
// Google Benchmark: it prints one line, or nothing when RUNS is 0 (for strace).
//
//   bench_integrations DIR SUPPORT CALLERS RUNS
//
// DIR receives the npm home and prefix and the data home; SUPPORT is the tests' support folder
// holding fake_adapter/. Prints the median and slowest wall time of RUNS rounds, the resolutions
// they cost per round, and the adapter runs per round.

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
#include "commands/integration_commands.hpp"
#include "toolchain/resolve.hpp"
#include "toolchain/service/toolchain_service.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace halvex_lib::toolchain;
using halvex_lib::commands::CommandResult;
using Clock = std::chrono::steady_clock;

HostEnv host_of(const fs::path& dir) {
  HostEnv host = HostEnv::from_process();
  host.set("HOME", (dir / "home").native());
  host.home = dir / "home";
  return host;
}

void prepare(const fs::path& dir, const fs::path& support) {
  fs::create_directories(dir / "home");
  std::ofstream(dir / "home/.npmrc")
      << "prefix=" << (dir / "prefix").native() << "\nupdate-notifier=false\n";
  const fs::path package = dir / "prefix/lib/node_modules/@halvex/adapter";
  if (!fs::exists(package)) {
    fs::create_directories(package.parent_path());
    fs::copy(support / "fake_adapter", package, fs::copy_options::recursive);
  }
}

// What get_integration_status does once the tool id passed: a forced check, then `detect`.
asio::awaitable<CommandResult> integration_status(std::shared_ptr<ToolchainService> service,
                                                  std::string tool) {
  auto chain = co_await service->resolved_for_write(false);
  if (!chain) co_return CommandResult(nlohmann::ordered_json(nullptr));
  std::vector<std::string> args{"detect", tool};
  co_return co_await halvex_lib::commands::adapter_command_with_chain(
      std::move(args), *std::move(chain), service->blocking_executor(), service->host(),
      service->adapter_limits());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_integrations DIR SUPPORT CALLERS RUNS\n");
    return 2;
  }
  const fs::path dir = argv[1];
  prepare(dir, argv[2]);
  const int callers = std::atoi(argv[3]);
  const int runs = std::atoi(argv[4]);
  const char* tools[] = {"claude-code", "codex", "qoder", "trae", "workbuddy"};

  halvex_lib::Runtime runtime{halvex_lib::RuntimeOptions{0, 16}};
  auto resolutions = std::make_shared<std::atomic<int>>(0);
  ToolchainServiceOptions options;
  options.blocking = runtime.blocking_executor();
  options.host = host_of(dir);
  options.data_home = dir / "data";
  ResolveEnv env;
  env.discovery.host = options.host;
  options.resolver = [resolutions, env](const ToolchainDocument& document,
                                        const std::optional<std::string>& warning,
                                        bool store_invalid) {
    resolutions->fetch_add(1);
    return resolve(document, warning, store_invalid, env);
  };
  auto service = ToolchainService::create(std::move(options));
  // The start-up resolution, outside the figures.
  asio::co_spawn(runtime.executor(), service->status(true), asio::use_future).get();

  std::vector<double> walls;
  int failures = 0;
  const int before = resolutions->load();
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    std::vector<std::future<CommandResult>> running;
    for (int i = 0; i < callers; ++i) {
      running.push_back(asio::co_spawn(
          runtime.executor(), integration_status(service, tools[i % 5]), asio::use_future));
    }
    for (auto& done : running) {
      if (!done.get()) ++failures;
    }
    walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  if (runs == 0) return 0;
  std::sort(walls.begin(), walls.end());
  std::printf(
      "%d concurrent integration status call(s): median %.1f ms, slowest %.1f ms over %d; "
      "%.1f resolutions per round; %d failed\n",
      callers, walls[walls.size() / 2], walls.back(), runs,
      static_cast<double>(resolutions->load() - before) / runs, failures);
  return failures == 0 ? 0 : 1;
}
