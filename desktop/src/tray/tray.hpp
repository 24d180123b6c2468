#pragma once
// The tray: its menu as data, the state behind it, its click handler and the updates other parts
// call when the state behind a line changes. No toolkit here: the host builds the icon and the
// menu from `menu_entries()` and gives the tray a `TrayMenu` to write into on the main thread.

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/ports.hpp"
#include "app/tray_lines.hpp"

namespace halvex_lib {
class AppHandle;
}

namespace halvex_lib::tray {

// The menu's item ids.
inline constexpr std::string_view kShowId = "show";
inline constexpr std::string_view kStatusId = "status";
inline constexpr std::string_view kThemeId = "theme";
inline constexpr std::string_view kDeviceId = "device";
inline constexpr std::string_view kOrientHorizontalId = "orient-h";
inline constexpr std::string_view kOrientVerticalId = "orient-v";
inline constexpr std::string_view kConfigId = "config";
inline constexpr std::string_view kQuitId = "quit";

// The label of the submenu that holds the two orientation items.
inline constexpr std::string_view kOrientationSubmenuLabel = "徽章朝向";
// The indicator's title; it stands in for a tooltip, which the indicator cannot show.
inline constexpr std::string_view kTitle = "Halvex";

// One entry of the menu, top to bottom. Entries in the orientation submenu carry `in_submenu`;
// the submenu itself stands where its first entry stands.
struct MenuEntry {
  std::string_view id;
  std::string_view label;
  bool enabled;
  bool is_check;
  bool checked;
  bool in_submenu;
};

// The whole menu in order: no separators, no accelerators, plain labels without mnemonics.
std::span<const MenuEntry> menu_entries();

// The icon: 32 x 32 pixels, 8-bit RGBA, rows top to bottom. Every pixel is black; the alpha
// alone draws the outline of a hexagon standing on a corner around three bars on one base line
// (the middle one tallest, the left one shortest), with smoothed edges.
inline constexpr int kIconSize = 32;
std::array<std::uint8_t, kIconSize * kIconSize * 4> icon_rgba();

// The menu as the toolkit holds it. Called on the main thread only. Setting a mark from here must
// not count as a click.
class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  virtual void set_text(std::string_view id, const std::string& text) = 0;
  virtual void set_checked(std::string_view id, bool checked) = 0;
};

// The main window as the tray brings it back. Called on the main thread only; each request may
// fail without stopping the other.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void show() = 0;
  virtual void focus() = 0;
};

// The tray once built: the port the rest of the program updates. Every update is handed to the
// main thread and applied there in the order given; the caller never waits for it, so a caller
// that holds the configuration lock cannot block a main thread waiting for that lock.
class TrayState final : public Tray {
 public:
  TrayState(std::shared_ptr<MainThread> main_thread, std::shared_ptr<TrayMenu> menu);

  void set_status_line(std::string text) override;
  void set_theme_line(std::string text) override;
  void set_device_line(std::string text) override;
  void set_orientation_marks(bool horizontal, bool vertical) override;

 private:
  void set_text(std::string_view id, std::string text);
  std::shared_ptr<MainThread> m_main_thread;
  std::shared_ptr<TrayMenu> m_menu;
};

// Builds the tray's state over the toolkit's menu; the updates go through `main_thread`, the same
// queue the page's events and replies take.
std::shared_ptr<TrayState> init(std::shared_ptr<MainThread> main_thread,
                                std::shared_ptr<TrayMenu> menu);

// A click on a menu entry, on the main thread: "show" brings the window back, "config" brings it
// back and then tells the page "open-config", "quit" ends the program with status 0, the
// orientation entries switch the badge orientation (saved on `saves`); any other id does nothing.
// `window` is null when there is no main window.
void handle_menu_event(const std::shared_ptr<AppHandle>& app, MainWindow* window,
                       const asio::any_io_executor& saves, std::string_view id);

// The toolkit's click handler: handle_menu_event with the application while it lives, and one
// strand for the orientation saves, so that fast clicks are saved in the order they were made.
// It holds the application weakly: the tray it is installed in belongs to the application.
using MenuHandler = std::function<void(std::string_view id)>;
MenuHandler make_menu_handler(const std::shared_ptr<AppHandle>& app,
                              std::shared_ptr<MainWindow> window);

// Show, then focus; nothing without a window.
void show_main_window(MainWindow* window);

// Starts a task on `saves` (the runtime, never the main thread) that saves the orientation
// through update_config; the click returns at once. A failure is logged at WARN and both marks
// are set again from the configuration in memory, since the toolkit has already toggled the
// clicked entry.
void set_orientation(const std::shared_ptr<AppHandle>& app, const asio::any_io_executor& saves,
                     std::string orientation);

}  // namespace halvex_lib::tray
