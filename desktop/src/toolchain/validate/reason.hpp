#pragma once
// Why a candidate was refused: a short text the user sees unchanged inside issues and errors,
// and its kind, by which callers tell an adapter outside the supported range from any other
// failure (the text may quote the adapter's own output, so it is never matched).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace halvex_lib::toolchain {

enum class ReasonKind {
  Failed,      // did not start, time-out, exit code, unreadable or wrong answer
  OutOfRange,  // a working adapter whose version lies outside the supported range
};

struct Reason {
  ReasonKind kind = ReasonKind::Failed;
  std::string text;

  [[nodiscard]] static Reason failed(std::string text) {
    return {ReasonKind::Failed, std::move(text)};
  }
  [[nodiscard]] static Reason out_of_range(std::string text) {
    return {ReasonKind::OutOfRange, std::move(text)};
  }

  friend bool operator==(const Reason&, const Reason&) = default;
};

// Reason texts; "{}" templates are fmt format strings whose values are arguments.
inline constexpr std::string_view kReasonStartFailed = "无法启动: {}";
inline constexpr std::string_view kReasonTimedOut = "验证超时（15 秒）";
inline constexpr std::string_view kReasonExitCode = "退出码 {}";
inline constexpr std::string_view kReasonNotAVersion = "输出不是有效版本号";
inline constexpr std::string_view kReasonNpmLauncherStartFailed = "无法启动 npm launcher: {}";
inline constexpr std::string_view kReasonNpmVersionExit = "npm --version 失败（退出码 {}）";
inline constexpr std::string_view kReasonNpmVersionInvalid = "npm 版本输出无效";
inline constexpr std::string_view kReasonNpmNoPrefix = "无法获取 npm 全局 prefix";
inline constexpr std::string_view kReasonFileMissing = "文件不存在";
inline constexpr std::string_view kReasonJsonInvalid = "JSON 输出无效: {}";
inline constexpr std::string_view kReasonNotOk = "ok != true";
inline constexpr std::string_view kReasonWrongPackage = "包名不匹配: {}";
inline constexpr std::string_view kReasonNoVersionField = "缺少 version 字段";
inline constexpr std::string_view kReasonBadVersion = "版本号无效: {}";
inline constexpr std::string_view kReasonAdapterOutOfRange = "Adapter {} 不在兼容范围 {} 内";
inline constexpr std::string_view kReasonNodeTooOld = "Node.js {} 低于最低要求 20（设计方案 §2.2）";
inline constexpr std::string_view kReasonNotAbsolute = "路径不是绝对路径";

// The package name an adapter must report.
inline constexpr std::string_view kAdapterPackageName = "@halvex/adapter";

// The lowest Node.js major version the toolchain runs on.
inline constexpr std::uint64_t kMinNodeMajor = 20;

}  // namespace halvex_lib::toolchain
