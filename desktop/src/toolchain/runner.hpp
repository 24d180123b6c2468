#pragma once
// How the toolchain starts node, npm and the adapter: always directly (argument vectors, never a
// shell), with the host's environment minus what would change how node or npm behave, and through
// run_captured with the cap of 65,536 bytes per stream.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"
#include "base/text_error.hpp"
#include "toolchain/model/records.hpp"
#include "toolchain/unix/host_env.hpp"
#include "toolchain/validate/captured.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;

// A child that could not be started or read, with the system's text.
using RunError = halvex_core::base::TextError<struct RunnerArea>;

// Time-outs of the runs.
inline constexpr std::chrono::seconds kVersionCheckTimeout{15};
inline constexpr std::chrono::seconds kAdapterCommandTimeout{15};
inline constexpr std::chrono::seconds kRegistryQueryTimeout{30};
inline constexpr std::chrono::seconds kInstallTimeout{600};

inline constexpr std::string_view kNpmCliStartFailed = "无法用选定 Node 运行 npm-cli.js: {}";

// Whether a variable stays out of every child's environment: NODE_OPTIONS exactly, and every
// UTF-8 name whose ASCII upper case begins with "NPM_CONFIG_" (a name that is not UTF-8 stays).
[[nodiscard]] bool is_withheld_variable(std::string_view name);

// A command for `program` with no arguments yet and the host's environment without the withheld
// variables; nothing is added. The working directory is the process's.
[[nodiscard]] Command clean_command(const std::filesystem::path& program, const HostEnv& host);

// node <script> <args...>.
[[nodiscard]] Result<Captured, std::error_code> run_adapter(const HostEnv& host,
                                                            const std::filesystem::path& node,
                                                            const std::filesystem::path& script,
                                                            const std::vector<std::string>& args,
                                                            std::chrono::milliseconds timeout,
                                                            const RunTimings& timings = {});

// node <npm-cli.js> <args...> when the record holds the command-line script, else
// <launcher> <args...>. A record with neither fails with EINVAL.
[[nodiscard]] Result<Captured, std::error_code> run_npm(const HostEnv& host,
                                                        const std::filesystem::path& node,
                                                        const ValidatedNpm& npm,
                                                        const std::vector<std::string>& args,
                                                        std::chrono::seconds timeout,
                                                        const RunTimings& timings = {});

// node <npm-cli.js> <args...> with the version-check time-out; a start failure becomes
// "无法用选定 Node 运行 npm-cli.js: {}" with the system's message.
[[nodiscard]] Result<Captured, RunError> run_npm_cli(
    const HostEnv& host, const std::filesystem::path& node, const std::filesystem::path& cli,
    const std::vector<std::string>& args, std::chrono::milliseconds timeout = kVersionCheckTimeout,
    const RunTimings& timings = {});

}  // namespace halvex_lib::toolchain
