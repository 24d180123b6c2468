#pragma once
// The adapter and integration commands: the hook integrations of the supported AI clients
// (status, install, removal), run through the adapter's command line with the validated chain,
// and the adapter package's update check and upgrade. Every body reaches the toolchain service
// through AppState.toolchain; every process runs on the pool for blocking work.

#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "async/awaitable.hpp"
#include "commands/command_bodies.hpp"
#include "toolchain/adapter_limits.hpp"
#include "toolchain/model/records.hpp"
#include "toolchain/unix/host_env.hpp"
#include "toolchain/validate/captured.hpp"

namespace halvex_lib::commands {

// Messages of the errors these commands make themselves.
inline constexpr std::string_view kUnsupportedToolMessage = "不支持的接入工具";
inline constexpr std::string_view kAdapterMissingMessage = "Adapter 未安装，可在接入页一键安装";
inline constexpr std::string_view kAdapterNeedsRepairMessage =
    "Adapter 不可用，无法安全卸载 Hook；请先修复运行环境后重试（needs_repair）";
inline constexpr std::string_view kAdapterStartFailedMessage = "无法启动 Adapter: {}";
inline constexpr std::string_view kAdapterFailedMessage = "Adapter 命令执行失败";
inline constexpr std::string_view kAdapterInvalidOutputMessage = "Adapter 返回无效数据: {}";
inline constexpr std::string_view kAdapterTimeoutMessage = "Adapter 命令执行超时";

// The reason of the placeholder status of a tool while no adapter is installed.
inline constexpr std::string_view kAdapterMissingReason = "adapter_missing";

// "claude-code", "codex", "qoder", "trae", "workbuddy": byte for byte, nothing trimmed.
[[nodiscard]] bool valid_integration_tool(std::string_view tool);

// One finished adapter run as a command result: a time-out is EXECUTABLE_TIMEOUT whatever was
// printed; the whole standard output must be one JSON document (ADAPTER_INVALID_OUTPUT); success
// is exit code 0 with `ok` the JSON true and gives `data` (null when absent); anything else is
// ADAPTER_COMMAND_FAILED with the reply's "/error/message" when it is a non-empty string (else
// kAdapterFailedMessage). Standard error is not read.
[[nodiscard]] CommandResult captured_to_value(const toolchain::Captured& run);

// Runs the chain's adapter script under the chain's Node.js with `args` and a final "--json" on
// the pool (the launcher is never run) and turns the run into a result.
asio::awaitable<CommandResult> adapter_command_with_chain(std::vector<std::string> args,
                                                          toolchain::SharedResolvedToolchain chain,
                                                          asio::any_io_executor blocking,
                                                          toolchain::HostEnv host,
                                                          toolchain::AdapterLimits limits);

// {tool}: the adapter's `detect` data; with node and npm ready but no adapter, the placeholder
// {connected, managedCount, path, reason, toolchainState, toolchainSummary}.
asio::awaitable<CommandResult> get_integration_status(std::shared_ptr<AppHandle> app,
                                                      CommandArgs args);
// {tool}: installs the adapter package first when none is validated, then the adapter's
// `install` data.
asio::awaitable<CommandResult> install_integration(std::shared_ptr<AppHandle> app,
                                                   CommandArgs args);
// {tool}: the adapter's `uninstall` data; never installs anything.
asio::awaitable<CommandResult> uninstall_integration(std::shared_ptr<AppHandle> app,
                                                     CommandArgs args);
// {currentVersion, targetVersion, updateAvailable, compatible}.
asio::awaitable<CommandResult> check_adapter_update(std::shared_ptr<AppHandle> app,
                                                    CommandArgs args);
// {targetVersion}: installs that version; {doctor, toolchain}.
asio::awaitable<CommandResult> upgrade_adapter(std::shared_ptr<AppHandle> app, CommandArgs args);

// The result of upgrade_adapter: {doctor: the `data` of the adapter's doctor reply (null when the
// reply has none), toolchain: the status after the upgrade}.
[[nodiscard]] nlohmann::ordered_json upgrade_result(nlohmann::ordered_json doctor,
                                                    const toolchain::ToolchainStatus& status);

// Plugs the five bodies into their rows.
void plug_integration_commands(CommandBodies& bodies);

}  // namespace halvex_lib::commands
