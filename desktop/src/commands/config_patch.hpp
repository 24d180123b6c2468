#pragma once
// ConfigPatch: the part of the configuration that update_config changes (the page's `patch`, the
// tray's orientation items). A member left unset is not changed.

#include <cstdint>
#include <optional>
#include <string>

#include "json/strict_reader.hpp"

namespace halvex_lib::commands {

struct ConfigPatch {
  std::optional<std::string> token;
  std::optional<bool> autostart;
  std::optional<std::string> badge_orientation;
  std::optional<std::string> theme_mode;
  // Always refused by update_config: the port is not configurable.
  std::optional<std::uint16_t> port_preference;

  friend bool operator==(const ConfigPatch&, const ConfigPatch&) = default;
};

// Reads a patch: an object with the camelCase keys (absent or null leaves a member unset, other
// keys are ignored), or an array of exactly five values in member order. Faults are the reader's
// ("invalid type: string \"x\", expected struct ConfigPatch", "invalid length 4, expected struct
// ConfigPatch with 5 elements", "invalid length 6, expected fewer elements in array", …).
ConfigPatch read_config_patch(halvex_core::json::StrictReader& reader);

}  // namespace halvex_lib::commands
