#pragma once
// ToolchainOverridesPatch: the manual paths that set_toolchain_overrides applies. A member left
// unset keeps its override (a patch can set overrides, never clear one).

#include <optional>
#include <string>

#include "json/strict_reader.hpp"

namespace halvex_lib::commands {

struct ToolchainOverridesPatch {
  std::optional<std::string> node;
  std::optional<std::string> npm;
  std::optional<std::string> adapter;

  friend bool operator==(const ToolchainOverridesPatch&, const ToolchainOverridesPatch&) = default;
};

// Reads a patch: an object with the keys node, npm and adapter (absent or null leaves a member
// unset, other keys are ignored), or an array of exactly three values in that order.
ToolchainOverridesPatch read_toolchain_overrides_patch(halvex_core::json::StrictReader& reader);

}  // namespace halvex_lib::commands
