#include "commands/toolchain_error_map.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "toolchain/model/status_json.hpp"

namespace halvex_lib::commands {
namespace {

using toolchain::ToolchainError;
using toolchain::ToolchainState;

struct NotReadyRow {
  std::string_view code;
  std::string_view message;
};

NotReadyRow not_ready_row(ToolchainState state) {
  switch (state) {
    case ToolchainState::NodeMissing:
      return {kNodeNotFound, "未找到可用的 Node.js（需要 20+）"};
    case ToolchainState::NodeIncompatible:
      return {kNodeIncompatible, "Node.js 版本低于 20，请切换或选择兼容版本"};
    case ToolchainState::NpmMissing:
      return {kNpmNotFound, "已发现 Node.js，但未找到关联的 npm"};
    case ToolchainState::AdapterMissing:
      return {kAdapterNotFound, "Adapter 未安装，可在接入页一键安装"};
    case ToolchainState::AdapterIncompatible:
      return {kAdapterIncompatible, "Adapter 版本不兼容，请升级"};
    case ToolchainState::InvalidOverride:
      return {kToolchainOverrideInvalid, "手动路径不可用，请重新选择或恢复自动检测"};
    case ToolchainState::StoreInvalid:
      return {kToolchainStoreInvalid, "工具链配置无法读取或版本不兼容，请先恢复自动检测"};
    case ToolchainState::PermissionDenied:
      return {kToolchainPermissionDenied, "文件或子进程权限不足"};
    case ToolchainState::Ambiguous:
      return {kToolchainAmbiguous, "多组候选无法安全决策，请手动选择一组 Node"};
    case ToolchainState::Ready:
    case ToolchainState::Checking:
      break;
  }
  // A status that is ready, or still checking, is no reason to refuse: something went wrong.
  return {kInternal, "工具链状态异常"};
}

// The sorted form (keys of every object in order) as the value an AppError carries.
nlohmann::ordered_json sorted_value(const nlohmann::json& value) {
  return nlohmann::ordered_json(value);
}

}  // namespace

AppError map_toolchain_error(ToolchainError error) {
  if (auto* invalid = std::get_if<ToolchainError::OverrideInvalid>(&error.kind)) {
    nlohmann::json details = nlohmann::json::object();
    details["kind"] = toolchain::tool_kind_name(invalid->kind);
    details["path"] = invalid->path;
    details["reason"] = invalid->reason;
    return AppError::toolchain_override_invalid(
        fmt::format(fmt::runtime(kOverrideInvalidMessage),
                    toolchain::tool_kind_label(invalid->kind), invalid->reason),
        sorted_value(details));
  }
  if (auto* store = std::get_if<ToolchainError::StoreInvalid>(&error.kind)) {
    return AppError::toolchain_store_invalid(
        fmt::format(fmt::runtime(kStoreInvalidMessage), store->text));
  }
  if (auto* message = std::get_if<ToolchainError::Message>(&error.kind)) {
    return internal(std::move(message->text));
  }
  const auto& status = std::get<ToolchainError::NotReady>(error.kind).status;
  const NotReadyRow row = not_ready_row(status.state);
  return AppError::with_code(row.code, std::string(row.message),
                             sorted_value(toolchain::to_sorted_json(status)));
}

}  // namespace halvex_lib::commands
