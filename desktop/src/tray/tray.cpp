#include "tray/tray.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/strand.hpp>
#include <cmath>
#include <utility>

#include "app/app_handle.hpp"
#include "async/spawn.hpp"
#include "commands/config_commands.hpp"
#include "commands/config_patch.hpp"
#include "logging/logging.hpp"

namespace halvex_lib::tray {
namespace {

constexpr halvex_core::logging::Logger log{"halvex_lib::tray"};

constexpr std::array<MenuEntry, 8> kMenu{{
    {kShowId, "显示窗口", true, false, false, false},
    {kStatusId, "当前状态：IDLE", false, false, false, false},
    {kThemeId, "当前主题：default", false, false, false, false},
    {kDeviceId, "设备：未连接", false, false, false, false},
    {kOrientHorizontalId, "横向", true, true, true, true},
    {kOrientVerticalId, "纵向", true, true, false, true},
    {kConfigId, "打开配置", true, false, false, false},
    {kQuitId, "退出", true, false, false, false},
}};

// The marks again from the configuration in memory; a broken lock leaves them as they are.
void restore_marks(AppHandle& app) {
  auto orientation = app.state().config.read(
      [](const halvex_core::config::AppConfig& c) { return c.badge_orientation; });
  if (orientation) update_orientation(app, *orientation);
}

asio::awaitable<void> save_orientation(std::shared_ptr<AppHandle> app, std::string orientation) {
  commands::ConfigPatch patch;
  patch.badge_orientation = std::move(orientation);
  auto updated = commands::update_config(*app, patch);
  if (!updated) {
    // The marks first: the warning ends the task, so whoever reads it finds the marks settled.
    restore_marks(*app);
    log.warn("托盘切换徽章朝向失败: {}", updated.error().debug());
  }
  co_return;
}

// How much of the pixel at (x, y), a unit square, the shape covers: 4 x 4 samples.
double icon_coverage(int x, int y) {
  constexpr double kCentre = 16.0;
  constexpr double kApothem = 14.5 * 0.8660254037844386;  // circumradius 14.5
  constexpr double kStroke = 2.2;
  struct Bar {
    double left, right, top;
  };
  constexpr double kBase = 22.5;
  constexpr Bar kBars[] = {{9.5, 12.5, 16.5}, {14.5, 17.5, 9.5}, {19.5, 22.5, 13.0}};
  int covered = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double px = x + (sx + 0.5) / 4.0;
      const double py = y + (sy + 0.5) / 4.0;
      const double dx = std::abs(px - kCentre);
      const double dy = std::abs(py - kCentre);
      // The distance in the hexagon's own measure: its flat sides stand left and right.
      const double hex = std::max(dx, dx / 2.0 + dy * 0.8660254037844386);
      bool inside = hex <= kApothem && hex >= kApothem - kStroke;
      for (const Bar& bar : kBars) {
        inside = inside || (px >= bar.left && px <= bar.right && py >= bar.top && py <= kBase);
      }
      if (inside) ++covered;
    }
  }
  return covered / 16.0;
}

}  // namespace

std::array<std::uint8_t, kIconSize * kIconSize * 4> icon_rgba() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels{};
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      const auto at = static_cast<std::size_t>((y * kIconSize + x) * 4);
      pixels[at + 3] = static_cast<std::uint8_t>(std::lround(icon_coverage(x, y) * 255.0));
    }
  }
  return pixels;
}

std::span<const MenuEntry> menu_entries() {
  return kMenu;
}

TrayState::TrayState(std::shared_ptr<MainThread> main_thread, std::shared_ptr<TrayMenu> menu)
    : m_main_thread(std::move(main_thread)), m_menu(std::move(menu)) {}

void TrayState::set_text(std::string_view id, std::string text) {
  m_main_thread->post([menu = m_menu, id, text = std::move(text)] { menu->set_text(id, text); });
}

void TrayState::set_status_line(std::string text) {
  set_text(kStatusId, std::move(text));
}

void TrayState::set_theme_line(std::string text) {
  set_text(kThemeId, std::move(text));
}

void TrayState::set_device_line(std::string text) {
  set_text(kDeviceId, std::move(text));
}

void TrayState::set_orientation_marks(bool horizontal, bool vertical) {
  // One piece of work for both marks, so no other update lands between them.
  m_main_thread->post([menu = m_menu, horizontal, vertical] {
    menu->set_checked(kOrientHorizontalId, horizontal);
    menu->set_checked(kOrientVerticalId, vertical);
  });
}

std::shared_ptr<TrayState> init(std::shared_ptr<MainThread> main_thread,
                                std::shared_ptr<TrayMenu> menu) {
  return std::make_shared<TrayState>(std::move(main_thread), std::move(menu));
}

void show_main_window(MainWindow* window) {
  if (!window) return;
  window->show();
  window->focus();
}

void handle_menu_event(const std::shared_ptr<AppHandle>& app, MainWindow* window,
                       const asio::any_io_executor& saves, std::string_view id) {
  if (id == kShowId) {
    show_main_window(window);
  } else if (id == kQuitId) {
    app->process().exit(0);
  } else if (id == kConfigId) {
    show_main_window(window);
    emit_json(app->events(), "open-config", nullptr);
  } else if (id == kOrientHorizontalId) {
    set_orientation(app, saves, "horizontal");
  } else if (id == kOrientVerticalId) {
    set_orientation(app, saves, "vertical");
  }
}

MenuHandler make_menu_handler(const std::shared_ptr<AppHandle>& app,
                              std::shared_ptr<MainWindow> window) {
  asio::any_io_executor saves = asio::make_strand(app->executor());
  return [weak = std::weak_ptr<AppHandle>(app), window = std::move(window),
          saves = std::move(saves)](std::string_view id) {
    // A click that arrives while the program is being torn down finds no application.
    if (auto app = weak.lock()) handle_menu_event(app, window.get(), saves, id);
  };
}

void set_orientation(const std::shared_ptr<AppHandle>& app, const asio::any_io_executor& saves,
                     std::string orientation) {
  halvex_core::async::spawn_logged(saves, save_orientation(app, std::move(orientation)), log,
                                   "tray orientation");
}

}  // namespace halvex_lib::tray
