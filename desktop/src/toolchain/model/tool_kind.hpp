#pragma once
// The three tools of the toolchain and the two modes of the toolchain document.

#include <array>
#include <optional>
#include <string_view>

namespace halvex_lib::toolchain {

enum class ToolKind { Node, Npm, Adapter };

inline constexpr std::array<ToolKind, 3> kToolKinds{ToolKind::Node, ToolKind::Npm,
                                                    ToolKind::Adapter};

// "node", "npm", "adapter": the name in JSON values, issues, error details and arguments.
[[nodiscard]] std::string_view tool_kind_name(ToolKind kind);
// "Node", "npm", "Adapter": the label inside messages.
[[nodiscard]] std::string_view tool_kind_label(ToolKind kind);
// The kind whose name is exactly `name`.
[[nodiscard]] std::optional<ToolKind> parse_tool_kind(std::string_view name);

enum class ToolchainMode { Auto, Manual };

// "auto", "manual".
[[nodiscard]] std::string_view toolchain_mode_name(ToolchainMode mode);

}  // namespace halvex_lib::toolchain
