#include "toolchain/runner.hpp"

#include <fmt/format.h>

#include "base/result.hpp"
#include "toolchain/unix/text.hpp"

namespace halvex_lib::toolchain {
namespace {

Command with_args(Command command, const std::vector<std::string>& args) {
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

}  // namespace

bool is_withheld_variable(std::string_view name) {
  if (name == "NODE_OPTIONS") return true;
  return is_valid_utf8(name) && ascii_upper(name).starts_with("NPM_CONFIG_");
}

Command clean_command(const std::filesystem::path& program, const HostEnv& host) {
  Command command;
  command.program = program;
  command.env.reserve(host.variables.size());
  for (const auto& [name, value] : host.variables) {
    if (is_withheld_variable(name)) continue;
    command.env.push_back(name + "=" + value);
  }
  return command;
}

Result<Captured, std::error_code> run_adapter(const HostEnv& host,
                                              const std::filesystem::path& node,
                                              const std::filesystem::path& script,
                                              const std::vector<std::string>& args,
                                              std::chrono::milliseconds timeout,
                                              const RunTimings& timings) {
  Command command = clean_command(node, host);
  command.args.push_back(script.native());
  return run_captured(with_args(std::move(command), args), timeout, kCaptureCap, timings);
}

Result<Captured, std::error_code> run_npm(const HostEnv& host, const std::filesystem::path& node,
                                          const ValidatedNpm& npm,
                                          const std::vector<std::string>& args,
                                          std::chrono::seconds timeout, const RunTimings& timings) {
  Command command;
  if (npm.cli) {
    command = clean_command(node, host);
    command.args.push_back(npm.cli->native());
  } else if (npm.launcher) {
    command = clean_command(*npm.launcher, host);
  } else {
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  return run_captured(with_args(std::move(command), args), timeout, kCaptureCap, timings);
}

Result<Captured, RunError> run_npm_cli(const HostEnv& host, const std::filesystem::path& node,
                                       const std::filesystem::path& cli,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeout,
                                       const RunTimings& timings) {
  Command command = clean_command(node, host);
  command.args.push_back(cli.native());
  auto captured = run_captured(with_args(std::move(command), args), timeout, kCaptureCap, timings);
  if (!captured) {
    return std::unexpected(
        fmt::format(fmt::runtime(kNpmCliStartFailed), captured.error().message()));
  }
  return *std::move(captured);
}

}  // namespace halvex_lib::toolchain
