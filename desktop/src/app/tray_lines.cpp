#include "app/tray_lines.hpp"

#include <fmt/format.h>

#include "app/app_handle.hpp"

namespace halvex_lib::tray {

std::string device_line(bool connected, const std::optional<std::string>& name) {
  if (!connected) return "设备：未连接";
  return fmt::format("设备：{}", name ? *name : std::string("已连接"));
}

void update_device(AppHandle& app, bool connected, const std::optional<std::string>& name) {
  if (auto tray = app.tray()) tray->set_device_line(device_line(connected, name));
}

void update_orientation(AppHandle& app, std::string_view orientation) {
  if (auto tray = app.tray()) {
    tray->set_orientation_marks(orientation == "horizontal", orientation == "vertical");
  }
}

}  // namespace halvex_lib::tray
