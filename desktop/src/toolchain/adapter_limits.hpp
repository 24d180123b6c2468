#pragma once
// How long the runs of npm and the adapter made for the adapter package and the integrations may
// take. The defaults are the program's; tests shorten them.

#include <chrono>

#include "toolchain/runner.hpp"
#include "toolchain/validate/captured.hpp"

namespace halvex_lib::toolchain {

struct AdapterLimits {
  // Every adapter subcommand (detect, install, uninstall, doctor).
  std::chrono::milliseconds adapter_command = kAdapterCommandTimeout;
  // `npm view @halvex/adapter versions --json`.
  std::chrono::seconds registry_query = kRegistryQueryTimeout;
  // `npm install --global @halvex/adapter@…`.
  std::chrono::seconds install = kInstallTimeout;
  RunTimings timings;
};

}  // namespace halvex_lib::toolchain
