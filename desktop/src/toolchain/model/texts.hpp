#pragma once
// The fixed texts of the toolchain's records: source values, issue messages and recoveries, the
// supported adapter range. Templates with "{}" are fmt format strings; the values put into them
// (paths, reasons) are arguments, never part of the format string.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace halvex_lib::toolchain {

// One of the templates below filled in with its values.
template <class... Args>
[[nodiscard]] std::string format_text(std::string_view text, Args&&... args) {
  return fmt::format(fmt::runtime(text), std::forward<Args>(args)...);
}

// Where a candidate came from.
inline constexpr std::string_view kSourceOverride = "override";
inline constexpr std::string_view kSourcePreviousSelected = "previousSelected";
inline constexpr std::string_view kSourceVersionManager = "versionManager";
inline constexpr std::string_view kSourceCommonDirectory = "commonDirectory";
inline constexpr std::string_view kSourceProcessPath = "processPath";
inline constexpr std::string_view kSourceSiblingOfNode = "siblingOfNode";
inline constexpr std::string_view kSourceNpmGlobalPrefix = "npmGlobalPrefix";

// The adapter versions this application supports, in npm's range form.
inline constexpr std::string_view kAdapterCompatRange = ">=0.1.6 <0.2.0";

// Summary parts.
inline constexpr std::string_view kSummaryNodeReady = "Node.js {}";
inline constexpr std::string_view kSummaryNodeNotReady = "Node.js 未就绪";
inline constexpr std::string_view kSummaryNpmReady = "npm {}";
inline constexpr std::string_view kSummaryNpmNotReady = "npm 未就绪";
inline constexpr std::string_view kSummaryAdapterReady = "Adapter {}";
inline constexpr std::string_view kSummaryAdapterMissing = "Adapter 未安装";
inline constexpr std::string_view kSummarySeparator = " \u00B7 ";
inline constexpr std::string_view kEmergencySummary = "工具链解析异常: {}";

// Issue messages (placeholders: a masked path, a version, a validator's reason, a count).
inline constexpr std::string_view kMsgNodeIncompatible = "候选 {} 的 Node.js 版本 {} 低于 20";
inline constexpr std::string_view kMsgNodeValidationFailed = "候选 {} 验证失败: {}";
inline constexpr std::string_view kMsgNodeNotFoundAnywhere =
    "未在任何已知位置发现 Node.js（PATH、注册表、版本管理器与常见目录均未命中）";
inline constexpr std::string_view kMsgNodeOverrideInvalid = "手动指定的 Node 路径不可用";
inline constexpr std::string_view kMsgNodeNoneValid = "已检查 {} 个候选，均未通过 Node.js 验证";
inline constexpr std::string_view kMsgNpmNotFound = "未发现与选定 Node 关联的 npm";
inline constexpr std::string_view kMsgNpmValidationFailed = "npm 候选 {} 验证失败: {}";
inline constexpr std::string_view kMsgNpmOverrideInvalid = "手动指定的 npm 路径不可用";
inline constexpr std::string_view kMsgNpmNoneValid = "未找到与选定 Node 同安装族的 npm";
inline constexpr std::string_view kMsgAdapterNotFound =
    "未发现 @halvex/adapter（npm 全局目录与 PATH 均未命中）";
inline constexpr std::string_view kMsgAdapterLauncherUnresolved = "launcher {} 无法反查实际脚本";
inline constexpr std::string_view kMsgAdapterValidationFailed = "Adapter 候选 {} 验证失败: {}";
inline constexpr std::string_view kMsgAdapterOverrideInvalid = "手动指定的 Adapter 路径不可用";
inline constexpr std::string_view kMsgAdapterNoneCompatible =
    "发现的 Adapter 均与 Desktop 兼容范围不匹配";
inline constexpr std::string_view kMsgAdapterNoneValid = "Adapter 候选均未通过验证";

// Issue recoveries.
inline constexpr std::string_view kRecoveryStore = "可在设置中恢复自动检测";
inline constexpr std::string_view kRecoveryNodeIncompatible = "切换或选择 Node 20+ 版本";
inline constexpr std::string_view kRecoveryNodeNotFound =
    "安装 Node.js 20+，或点击「选择 Node」手动指定";
inline constexpr std::string_view kRecoveryOverrideInvalid = "重新选择，或在设置中恢复自动检测";
inline constexpr std::string_view kRecoveryNpmNotFound =
    "修复 Node 安装，或点击「选择 npm」手动指定";
inline constexpr std::string_view kRecoveryAdapterNotFound =
    "点击「连接」时将提示通过 npm 一键安装";
inline constexpr std::string_view kRecoveryAdapterIncompatible = "一键升级 Adapter 或选择其他版本";
inline constexpr std::string_view kRecoveryAdapterNoneCompatible = "一键升级或选择其他版本";
inline constexpr std::string_view kRecoveryInternal = "请重试或查看日志";

}  // namespace halvex_lib::toolchain
