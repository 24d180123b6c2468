#include "config/app_config.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <vector>

#include "json/record_fields.hpp"

namespace halvex_core::config {
namespace {

using json::FieldReader;
using json::member;
using json::Presence;

constexpr std::array<std::string_view, 1> kActiveThemeAlias = {"active_theme"};
constexpr std::array<std::string_view, 1> kPortPreferenceAlias = {"port_preference"};
constexpr std::array<std::string_view, 1> kRememberedDeviceAlias = {"remembered_device"};
constexpr std::array<std::string_view, 1> kBadgeOrientationAlias = {"badge_orientation"};
constexpr std::array<std::string_view, 1> kThemeModeAlias = {"theme_mode"};

constexpr FieldReader<RememberedDevice> kDeviceFields[] = {
    {{"address", Presence::Required}, member<&RememberedDevice::address>},
    {{"name", Presence::Required}, member<&RememberedDevice::name>},
};

constexpr FieldReader<AppConfig> kConfigFields[] = {
    {{"version", Presence::Optional}, member<&AppConfig::version>},
    {{"activeTheme", Presence::Optional, kActiveThemeAlias}, member<&AppConfig::active_theme>},
    {{"portPreference", Presence::Optional, kPortPreferenceAlias},
     member<&AppConfig::port_preference>},
    {{"rememberedDevice", Presence::Optional, kRememberedDeviceAlias},
     [](json::StrictReader& r, AppConfig& config) {
       if (r.take_null()) {
         config.remembered_device.reset();
       } else {
         config.remembered_device =
             json::read_record(r, "RememberedDevice", kDeviceFields, json::UnknownKeys::Ignore);
       }
     }},
    {{"token", Presence::Optional}, member<&AppConfig::token>},
    {{"autostart", Presence::Optional}, member<&AppConfig::autostart>},
    {{"badgeOrientation", Presence::Optional, kBadgeOrientationAlias},
     member<&AppConfig::badge_orientation>},
    {{"themeMode", Presence::Optional, kThemeModeAlias}, member<&AppConfig::theme_mode>},
};

AppConfig read_config(json::StrictReader& r) {
  return json::read_record(r, "AppConfig", kConfigFields, json::UnknownKeys::Ignore);
}

std::vector<std::string> repair(AppConfig& c) {
  std::vector<std::string> warnings;
  if (c.version != 1) {
    warnings.push_back(fmt::format("version 非法({}), 回退 1", c.version));
    c.version = 1;
  }
  if (c.port_preference < 1024) {
    warnings.push_back(fmt::format("port_preference 非法({}), 回退 {}", c.port_preference,
                                   kDefaultPortPreference));
    c.port_preference = kDefaultPortPreference;
  }
  if (c.badge_orientation != "vertical" && c.badge_orientation != "horizontal") {
    warnings.push_back(
        fmt::format("badge_orientation 非法({}), 回退 horizontal", c.badge_orientation));
    c.badge_orientation = "horizontal";
  }
  if (c.theme_mode != "dark" && c.theme_mode != "light" && c.theme_mode != "system") {
    warnings.push_back(fmt::format("theme_mode 非法({}), 回退 dark", c.theme_mode));
    c.theme_mode = "dark";
  }
  if (c.active_theme.empty() || c.active_theme.size() > 64) {
    warnings.push_back(fmt::format("active_theme 非法({}), 回退 default", c.active_theme));
    c.active_theme = "default";
  }
  return warnings;
}

}  // namespace

AppConfig::LoadResult AppConfig::load(std::string_view text) {
  auto read = json::read_document(text, read_config);
  if (!read) {
    return LoadResult{AppConfig{}, "config 解析失败回退默认: " + read.error().message(), true};
  }
  AppConfig config = std::move(*read);
  const auto warnings = repair(config);
  if (warnings.empty()) {
    return LoadResult{std::move(config), std::nullopt, false};
  }
  return LoadResult{std::move(config), fmt::format("{}", fmt::join(warnings, "; ")), false};
}

nlohmann::ordered_json AppConfig::to_json_value() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = version;
  j["activeTheme"] = active_theme;
  j["portPreference"] = port_preference;
  if (remembered_device) {
    nlohmann::ordered_json device = nlohmann::ordered_json::object();
    device["address"] = remembered_device->address;
    device["name"] = remembered_device->name;
    j["rememberedDevice"] = std::move(device);
  } else {
    j["rememberedDevice"] = nullptr;
  }
  j["token"] = token;
  j["autostart"] = autostart;
  j["badgeOrientation"] = badge_orientation;
  j["themeMode"] = theme_mode;
  return j;
}

std::string AppConfig::to_json() const {
  try {
    return to_json_value().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

std::string AppConfig::to_compact_json() const {
  try {
    return to_json_value().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace halvex_core::config
