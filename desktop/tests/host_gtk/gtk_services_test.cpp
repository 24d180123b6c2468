// The GTK services in a small program under a virtual display and a private session bus: the tray
// icon seen by a fake tray host over DBusMenu, the save and open dialogs answered from here, and
// GTK's dark preference following a fake settings portal.

#include "host_gtk/gtk_services.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bus/fake_bus_peers.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"
#include "tray/tray.hpp"

namespace halvex_lib::host_gtk {
namespace {

namespace fs = std::filesystem;
using halvex_core::logging::Level;
using halvex_core::test_support::LogCapture;
using test_support::BusPeer;
using test_support::FakePortal;
using test_support::FakeWatcher;
using test_support::find_label;
using test_support::MenuNode;
using test_support::TestApp;

constexpr auto kHang = std::chrono::seconds(60);

// Runs the main context until `done` holds; fails the test after a hang's time.
bool pump_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + kHang;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs `f` on another thread while this (main) thread keeps the main context going: a call to
// this process's own bus objects is answered by the main context.
template <typename F>
auto off_main(F f) {
  auto result = std::async(std::launch::async, std::move(f));
  EXPECT_TRUE(pump_until(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return result.get();
}

// The main-thread queue as the host has it: posted work runs on the main context in order.
class GlibMainThread final : public MainThread {
 public:
  void post(std::function<void()> work) override {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(work));
    if (m_queue.size() == 1) g_idle_add(&GlibMainThread::drain, this);
  }

 private:
  static gboolean drain(gpointer data) {
    auto* self = static_cast<GlibMainThread*>(data);
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(self->m_mutex);
        if (self->m_queue.empty()) return G_SOURCE_REMOVE;
        work = std::move(self->m_queue.front());
        self->m_queue.pop_front();
      }
      work();
    }
  }
  std::mutex m_mutex;
  std::deque<std::function<void()>> m_queue;
};

TEST(TrayIndicator, AppearsForALateTrayHostWithTheMenuAndItsClicksWork) {
  GlibMainThread main_thread_queue;
  auto main_thread = std::shared_ptr<MainThread>(&main_thread_queue, [](MainThread*) {});
  LogCapture logs;
  test_support::TestAppOptions options;
  options.config.badge_orientation = "vertical";
  TestApp test(options);

  // No tray host yet: a warning, and the program goes on with its icon waiting for one.
  auto installed = install_tray(test.handle, main_thread, nullptr);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  test.app().set_tray(*installed);
  tray::update_orientation(test.app(), "vertical");
  EXPECT_EQ(logs.messages(Level::Warn).size(), 1u);

  BusPeer peer;
  FakeWatcher watcher(peer);
  ASSERT_TRUE(watcher.owned());
  ASSERT_TRUE(pump_until([&] { return watcher.item().has_value(); }));
  EXPECT_EQ(off_main([&] { return watcher.item_property("Title"); }), "Halvex");
  const auto menu = [&] { return off_main([&] { return watcher.layout(); }); };

  const std::vector<std::string> expected{
      "显示窗口|on|-",         "当前状态：IDLE|off|-", "当前主题：default|off|-",
      "设备：未连接|off|-",    "徽章朝向|on|-",        "  横向|on|checkmark=0",
      "  纵向|on|checkmark=1", "打开配置|on|-",        "退出|on|-"};
  std::vector<std::string> lines;
  ASSERT_TRUE(pump_until([&] {
    lines = test_support::describe(menu());
    return lines == expected;
  })) << testing::PrintToString(lines);
  EXPECT_EQ(menu().children.size(), 7u);

  // A device line set from a worker reaches the menu.
  std::thread([&] { tray::update_device(test.app(), true, std::nullopt); }).join();
  ASSERT_TRUE(pump_until([&] { return find_label(menu(), "设备：已连接") != nullptr; }));

  // "横向" is saved once (marks set from code do not click), and the marks move.
  const MenuNode root = menu();
  off_main([&] { watcher.click(find_label(root, "横向")->id); });
  ASSERT_TRUE(pump_until([&] {
    const MenuNode now = menu();
    return find_label(now, "横向")->toggle_state == 1 && find_label(now, "纵向")->toggle_state == 0;
  }));
  test.events->wait_for_count(1);
  const auto saved =
      nlohmann::json::parse(test_support::read_file(test.home.data_home() / "config.json"));
  EXPECT_EQ(saved.at("badgeOrientation"), "horizontal");

  off_main([&] { watcher.click(find_label(root, "退出")->id); });
  ASSERT_TRUE(pump_until([&] { return !test.process->requests().empty(); }));
  EXPECT_EQ(test.process->requests(), std::vector<std::string>{"exit:0"});
  EXPECT_EQ(test.events->payloads("config-changed").size(), 1u);
}

// The file chooser dialog the native chooser shows when there is no portal, once it is up.
GtkFileChooserDialog* shown_chooser() {
  GtkFileChooserDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(l->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST(GtkDialogs, AnswersReachTheWaitingCallerWhileNoThreadWaits) {
  GlibMainThread main_thread_queue;
  auto main_thread = std::shared_ptr<MainThread>(&main_thread_queue, [](MainThread*) {});
  auto dialogs = make_gtk_dialogs(main_thread, nullptr);
  test_support::TempHome home;
  const fs::path folder = home.root();

  struct Case {
    const char* name;
    bool save;
    // Answers the shown dialog as the user or the window manager would.
    std::function<void(GtkFileChooserDialog*)> act;
    DialogAnswer expected;
  };
  const Case cases[] = {
      {"save cancelled", true,
       [](GtkFileChooserDialog* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); },
       DialogAnswer{std::nullopt}},
      {"save closed by the window manager", true,
       [](GtkFileChooserDialog* d) {
         gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
       },
       DialogAnswer{std::nullopt}},
      {"save to a chosen path", true,
       [&](GtkFileChooserDialog* d) {
         gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), folder.c_str());
         // The folder loads asynchronously; the answer needs it.
         ASSERT_TRUE(pump_until([&] {
           gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(d));
           const bool there = current && folder == current;
           g_free(current);
           return there;
         }));
         gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(d), "chosen.json");
         gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
       },
       DialogAnswer{folder / "chosen.json"}},
      {"open a file", false,
       [&](GtkFileChooserDialog* d) {
         test_support::write_file(folder / "node", "");
         gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(d), (folder / "node").c_str());
         // Selected once its folder has loaded.
         ASSERT_TRUE(pump_until([&] {
           gchar* selected = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
           const bool there = selected && folder / "node" == selected;
           g_free(selected);
           return there;
         }));
         gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
       },
       DialogAnswer{folder / "node"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<DialogAnswer> answered;
    auto answer = answered.get_future();
    // Asked from a worker, which goes on at once: the dialog is built on the main context.
    std::thread([&] {
      auto reply = [&answered](DialogAnswer a) { answered.set_value(std::move(a)); };
      if (c.save) {
        dialogs->show_save({"x.halvex-theme.json", {{"Halvex 主题", {"json"}}}}, reply);
      } else {
        dialogs->show_open({"选择 Node.js"}, reply);
      }
    }).join();

    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = shown_chooser()) != nullptr; }));
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (c.save) {
      EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(dialog)), nullptr);
      gchar* name = gtk_file_chooser_get_current_name(chooser);
      EXPECT_STREQ(name, "x.halvex-theme.json");
      g_free(name);
      EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
      GSList* filters = gtk_file_chooser_list_filters(chooser);
      ASSERT_EQ(g_slist_length(filters), 1u);
      EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Halvex 主题");
      g_slist_free(filters);
    } else {
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "选择 Node.js");
    }
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    c.act(dialog);
    ASSERT_TRUE(pump_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(answer.get(), c.expected);
    ASSERT_TRUE(pump_until([] { return shown_chooser() == nullptr; }));
  }
}

gboolean prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

TEST(ColourScheme, GtkFollowsThePortalAtStartAndOnEveryChange) {
  BusPeer peer;
  FakePortal portal(peer, 1);
  ASSERT_TRUE(portal.owned());

  auto follower = follow_colour_scheme();
  ASSERT_TRUE(pump_until([] { return prefers_dark(); }));

  struct Case {
    const char* name;
    GVariant* value;
    gboolean dark;
  };
  // Each case starts from the state the case before it left.
  const Case cases[] = {
      {"light", g_variant_new_uint32(2), FALSE},
      {"dark", g_variant_new_uint32(1), TRUE},
      {"no preference", g_variant_new_uint32(0), FALSE},
      {"dark again", g_variant_new_uint32(1), TRUE},
      {"a text instead of a number", g_variant_new_string("dark"), FALSE},
      {"dark once more", g_variant_new_uint32(1), TRUE},
      {"a signed number", g_variant_new_int32(2), FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Another namespace is not the colour scheme: it changes nothing.
    portal.change("org.gnome.desktop.interface", "color-scheme", g_variant_new_uint32(2));
    portal.change("org.freedesktop.appearance", "color-scheme", c.value);
    ASSERT_TRUE(pump_until([&] { return prefers_dark() == c.dark; }));
  }
}

}  // namespace
}  // namespace halvex_lib::host_gtk

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // No accessibility bus: the test needs none, and starting one only adds noise.
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
  gtk_init(nullptr, nullptr);
  return RUN_ALL_TESTS();
}
