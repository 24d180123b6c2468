#pragma once
// map_toolchain_error: the one translation of a toolchain service failure into the error the page
// sees, shared by the toolchain, adapter and integration commands.

#include <string_view>

#include "commands/app_error.hpp"
#include "toolchain/service/toolchain_error.hpp"

namespace halvex_lib::commands {

// Messages of the mapping ("{}" filled with the kind's label and the reason, or the text).
inline constexpr std::string_view kOverrideInvalidMessage = "{} 路径不可用: {}";
inline constexpr std::string_view kStoreInvalidMessage = "工具链配置受保护，请先恢复自动检测: {}";

// OverrideInvalid: TOOLCHAIN_OVERRIDE_INVALID with details {kind, path, reason}; StoreInvalid:
// TOOLCHAIN_STORE_INVALID; Message: INTERNAL with its text; NotReady: a code and message by the
// exact state of its status ("ready" and "checking" are "INTERNAL" "工具链状态异常"), the status
// itself as details with every object's keys sorted.
[[nodiscard]] AppError map_toolchain_error(toolchain::ToolchainError error);

}  // namespace halvex_lib::commands
