#pragma once
// The tray's lines that the layers below the tray set: the device line and the orientation marks.
// They sit beside the tray port, so that the device session and the configuration commands can
// set them without reaching the tray's menu and click handling, which sit above the commands.

#include <optional>
#include <string>
#include <string_view>

namespace halvex_lib {
class AppHandle;
}

namespace halvex_lib::tray {

// The device line: "设备：{name}", "设备：已连接" for a connected light without a name,
// "设备：未连接" when no light is connected.
std::string device_line(bool connected, const std::optional<std::string>& name);

// The device line, from any thread; nothing without a tray.
void update_device(AppHandle& app, bool connected, const std::optional<std::string>& name);

// Both orientation marks from the orientation: "horizontal" checks the first, "vertical" the
// second, any other text neither. From any thread; nothing without a tray.
void update_orientation(AppHandle& app, std::string_view orientation);

}  // namespace halvex_lib::tray
