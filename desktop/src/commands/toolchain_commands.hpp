#pragma once
// The four toolchain commands (status, overrides, their reset, picking an executable), the file
// picker they use, and their rows in the command table. Every body reaches the toolchain service
// through AppState.toolchain and turns its failures into AppError through map_toolchain_error.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/ports.hpp"
#include "async/awaitable.hpp"
#include "commands/command_bodies.hpp"
#include "toolchain/model/tool_kind.hpp"

namespace halvex_lib::commands {

inline constexpr std::string_view kPickNodeTitle = "选择 Node.js 可执行文件（需要 20+）";
inline constexpr std::string_view kPickNpmTitle = "选择 npm（npm-cli.js 或平台 launcher）";
inline constexpr std::string_view kPickAdapterTitle = "选择 Adapter（dist/cli.js）";
inline constexpr std::string_view kBadKindMessage = "kind 非法: {}";

// The picker's title for a kind.
[[nodiscard]] std::string_view pick_title(toolchain::ToolKind kind);

// The local path a "file:" URL names when its host is empty or "localhost" (percent escapes
// decoded); nothing for any other URL. The dialog layer applies it to a location that it gets as
// a URL.
[[nodiscard]] std::optional<std::filesystem::path> file_url_local_path(std::string_view url);

// Shows the native open dialog for one file of `kind` (its title, no filter, no start folder) on
// the main thread and waits for it suspended: the chosen path, or nothing when the user cancelled
// or chose a location that is no local file.
asio::awaitable<std::optional<std::filesystem::path>> pick_executable(Dialogs& dialogs,
                                                                      toolchain::ToolKind kind);

// {force}: the current status, resolved again when forced. Never fails.
asio::awaitable<CommandResult> get_toolchain_status(std::shared_ptr<AppHandle> app,
                                                    CommandArgs args);
// {patch}: sets the given overrides; the new status.
asio::awaitable<CommandResult> set_toolchain_overrides(std::shared_ptr<AppHandle> app,
                                                       CommandArgs args);
// Back to automatic detection; the new status.
asio::awaitable<CommandResult> reset_toolchain_overrides(std::shared_ptr<AppHandle> app,
                                                         CommandArgs args);
// {kind}: exactly "node", "npm" or "adapter" (else BAD_REQUEST "kind 非法: {}" and no dialog);
// the picked file becomes that kind's override; a cancelled dialog gives a forced status.
asio::awaitable<CommandResult> select_executable(std::shared_ptr<AppHandle> app, CommandArgs args);

// Plugs the four bodies into their rows.
void plug_toolchain_commands(CommandBodies& bodies);

}  // namespace halvex_lib::commands
