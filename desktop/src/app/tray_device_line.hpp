#pragma once
// The tray's device line, kept beside the tray port so that the device session can set it without
// reaching the tray's menu and click handling, which sit above the commands.

#include <optional>
#include <string>

namespace halvex_lib {
class AppHandle;
}

namespace halvex_lib::tray {

// The device line: "设备：{name}", "设备：已连接" for a connected light without a name,
// "设备：未连接" when no light is connected.
std::string device_line(bool connected, const std::optional<std::string>& name);

// The device line, from any thread; nothing without a tray.
void update_device(AppHandle& app, bool connected, const std::optional<std::string>& name);

}  // namespace halvex_lib::tray
