#include "toolchain/model/tool_kind.hpp"

namespace halvex_lib::toolchain {

std::string_view tool_kind_name(ToolKind kind) {
  switch (kind) {
    case ToolKind::Node:
      return "node";
    case ToolKind::Npm:
      return "npm";
    case ToolKind::Adapter:
      return "adapter";
  }
  return "node";
}

std::string_view tool_kind_label(ToolKind kind) {
  switch (kind) {
    case ToolKind::Node:
      return "Node";
    case ToolKind::Npm:
      return "npm";
    case ToolKind::Adapter:
      return "Adapter";
  }
  return "Node";
}

std::optional<ToolKind> parse_tool_kind(std::string_view name) {
  for (ToolKind kind : kToolKinds) {
    if (tool_kind_name(kind) == name) return kind;
  }
  return std::nullopt;
}

std::string_view toolchain_mode_name(ToolchainMode mode) {
  return mode == ToolchainMode::Manual ? "manual" : "auto";
}

}  // namespace halvex_lib::toolchain
