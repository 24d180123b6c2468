// The cost of candidate discovery: building and deduplicating the Node.js, npm and adapter lists
// over a large fake home (nvm with 40 versions, three fnm bases of 40, Volta, asdf, mise, 500 PATH
// entries with links, an npm prefix). Not a Google Benchmark: the figures are the median and the
// 99th percentile of single runs, and a mode that runs a fixed number of times for strace.
//
//   bench_discovery make-home DIR      builds the fake home under DIR
//   bench_discovery time DIR RUNS      prints the median and p99 of RUNS runs
//   bench_discovery runs DIR COUNT     runs COUNT times and prints nothing (0: start-up only)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "toolchain/discovery/candidate.hpp"
#include "toolchain/discovery/search.hpp"
#include "toolchain/model/records.hpp"

namespace {

namespace fs = std::filesystem;
using namespace halvex_lib::toolchain;

constexpr int kVersions = 40;
constexpr int kPathEntries = 500;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path).put('\n');
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

void link(const fs::path& target, const fs::path& at) {
  fs::create_directories(at.parent_path());
  fs::create_symlink(target, at);
}

fs::path home_of(const fs::path& dir) {
  return dir / "home";
}
fs::path volta_node(const fs::path& dir) {
  return home_of(dir) / ".volta/tools/image/node/22.1.0/bin/node";
}

void make_home(const fs::path& dir) {
  const fs::path home = home_of(dir);
  touch(home / ".nvm/alias/default");
  std::ofstream(home / ".nvm/alias/default") << "v22.1.0\n";
  for (int i = 1; i <= kVersions; ++i) {
    const std::string version = "v" + std::to_string(i) + ".0.0";
    touch(home / ".nvm/versions/node" / version / "bin/node");
    for (const fs::path& base : {dir / "fnm", home / ".local/share/fnm", home / ".fnm"}) {
      touch(base / "node-versions" / version / "installation/bin/node");
    }
  }
  touch(home / ".nvm/versions/node/v22.1.0/bin/node");
  touch(volta_node(dir));
  touch(home / ".volta/bin/node");
  touch(home / ".volta/tools/image/packages/npm/lib/node_modules/npm/bin/npm-cli.js");
  touch(home / ".asdf/shims/node");
  touch(home / ".local/share/mise/shims/node");
  touch(dir / "prefix/lib/node_modules/@halvex/adapter/dist/cli.js");
  touch(dir / "prefix/bin/halvex-adapter");
  touch(dir / "picked/node");
  touch(dir / "picked/npm");
  touch(dir / "picked/cli.js");
  for (int i = 0; i < kPathEntries; ++i) {
    const fs::path entry = dir / "path" / ("p" + std::to_string(i));
    if (i % 5 == 0 && i > 0) {
      // A linked PATH directory: its files are found twice through two names.
      link(dir / "path" / ("p" + std::to_string(i - 4)), entry);
    } else if (i % 10 == 1) {
      link(home / ".nvm/versions/node/v22.1.0/bin/node", entry / "node");
    } else if (i % 50 == 2) {
      touch(entry / "npm");
      touch(entry / "halvex-adapter");
    } else {
      fs::create_directories(entry);
    }
  }
}

discovery::DiscoveryEnv env_of(const fs::path& dir) {
  discovery::DiscoveryEnv env;
  env.host.home = home_of(dir);
  env.host.cwd = dir;
  env.host.set("FNM_DIR", (dir / "fnm").native());
  std::string path;
  for (int i = 0; i < kPathEntries; ++i)
    path += (dir / "path" / ("p" + std::to_string(i))).native() + ":";
  path += (dir / "prefix/bin").native();
  env.host.set("PATH", path);
  return env;
}

ToolchainDocument document_of(const fs::path& dir) {
  ToolchainDocument document;
  document.overrides.node = (dir / "picked/node").native();
  document.overrides.npm = (dir / "picked/npm").native();
  document.overrides.adapter = (dir / "picked/cli.js").native();
  document.selected.node = SelectedTool{volta_node(dir).native(), "22.1.0", "versionManager"};
  return document;
}

struct Sizes {
  std::size_t node = 0;
  std::size_t npm = 0;
  std::size_t adapter = 0;
};

Sizes build_lists(const ToolchainDocument& document, const discovery::DiscoveryEnv& env,
                  const fs::path& node, const ValidatedNpm& npm) {
  const auto& cwd = env.host.cwd;
  return {discovery::dedup(discovery::node_candidate_list(document, env), cwd).size(),
          discovery::dedup(discovery::npm_candidate_list(document, node, env), cwd).size(),
          discovery::dedup(discovery::adapter_candidate_list(document, &npm, env), cwd).size()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s make-home|time|runs DIR [COUNT]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path dir = argv[2];
  if (mode == "make-home") {
    make_home(dir);
    return 0;
  }
  const int count = argc > 3 ? std::atoi(argv[3]) : 200;
  const auto env = env_of(dir);
  const auto document = document_of(dir);
  const fs::path node = volta_node(dir);
  ValidatedNpm npm;
  npm.prefix = dir / "prefix";

  Sizes sizes;
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    sizes = build_lists(document, env, node, npm);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  if (mode != "time" || micros.empty()) return 0;
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
  };
  std::printf(
      "build + dedup of the three lists: median %.2f ms, p99 %.2f ms over %d runs "
      "(candidates kept: node %zu, npm %zu, adapter %zu)\n",
      at(0.5) / 1000, at(0.99) / 1000, count, sizes.node, sizes.npm, sizes.adapter);
  return 0;
}
