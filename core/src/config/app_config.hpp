#pragma once
// AppConfig: the persisted configuration of the application (config.json in the data home), its
// defaults, its JSON forms and the tolerant reader that turns any text into a usable
// configuration plus a warning.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace halvex_core::config {

inline constexpr std::uint16_t kDefaultPortPreference = 25679;

// The last connected light, for reconnecting at start.
struct RememberedDevice {
  std::string address;  // normalised address
  std::string name;

  friend bool operator==(const RememberedDevice&, const RememberedDevice&) = default;
};

// A value-initialised AppConfig holds the defaults.
struct AppConfig {
  std::uint32_t version = 1;
  std::string active_theme = "default";
  std::uint16_t port_preference =
      kDefaultPortPreference;  // stored and repaired, never used to bind
  std::optional<RememberedDevice> remembered_device;
  std::string token;  // empty: a random token is generated at each start
  bool autostart = false;
  std::string badge_orientation = "horizontal";
  std::string theme_mode = "dark";

  struct LoadResult;

  // Reads the text under the file's rules and repairs out-of-range values; never fails. Text that
  // cannot be read as a configuration gives the defaults and "config 解析失败回退默认: {}".
  [[nodiscard]] static LoadResult load(std::string_view text);

  // The eight keys in fixed order with their camelCase names.
  nlohmann::ordered_json to_json_value() const;
  // Pretty form for the file: two-space indentation, no trailing newline.
  std::string to_json() const;
  // Compact form for the UI (get_config, config-changed).
  std::string to_compact_json() const;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

struct AppConfig::LoadResult {
  AppConfig config;
  // The read failure, or the repairs joined with "; "; nothing when the text was fine.
  std::optional<std::string> warning;
  // The text could not be read at all and the defaults stand in for it.
  bool unreadable = false;
};

}  // namespace halvex_core::config
