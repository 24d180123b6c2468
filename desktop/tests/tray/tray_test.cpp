// The tray without a toolkit: what each menu click does, the orientation saved off the main thread
// and its failure, the update texts, and updates handed to a main thread that is busy.

#include "tray/tray.hpp"

#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_handle.hpp"
#include "support/log_capture.hpp"
#include "support/poisoned_lock.hpp"
#include "support/recording_ports.hpp"
#include "support/temp_home.hpp"
#include "support/test_app.hpp"

namespace halvex_lib::tray {
namespace {

namespace fs = std::filesystem;
using halvex_core::logging::Level;
using halvex_core::test_support::LogCapture;
using halvex_core::test_support::poison;
using test_support::EmittedEvent;
using test_support::QueuedMainThread;
using test_support::TestApp;

constexpr std::chrono::seconds kWait{30};

// Records "show" and "focus", and how many events the page had been sent at each.
class RecordingWindow final : public MainWindow {
 public:
  explicit RecordingWindow(const test_support::RecordingEventSink& events) : m_events(events) {}
  void show() override { add("show"); }
  void focus() override { add("focus"); }
  std::vector<std::string> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  void add(const char* what) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(fmt::format("{}@{}", what, m_events.events().size()));
  }
  const test_support::RecordingEventSink& m_events;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_calls;
};

// The toolkit's menu as lines: "text:{id}={text}" and "mark:{id}={0|1}".
class RecordingMenu final : public TrayMenu {
 public:
  void set_text(std::string_view id, const std::string& text) override {
    m_lines.push_back(fmt::format("text:{}={}", id, text));
  }
  void set_checked(std::string_view id, bool checked) override {
    m_lines.push_back(fmt::format("mark:{}={}", id, checked ? 1 : 0));
  }
  std::vector<std::string> m_lines;
};

// Passes updates on to the recording tray and notes the thread that set the marks.
class ThreadNotingTray final : public Tray {
 public:
  explicit ThreadNotingTray(std::shared_ptr<Tray> inner) : m_inner(std::move(inner)) {}
  void set_status_line(std::string text) override { m_inner->set_status_line(std::move(text)); }
  void set_theme_line(std::string text) override { m_inner->set_theme_line(std::move(text)); }
  void set_device_line(std::string text) override { m_inner->set_device_line(std::move(text)); }
  void set_orientation_marks(bool horizontal, bool vertical) override {
    {
      std::lock_guard lock(m_mutex);
      m_threads.push_back(std::this_thread::get_id());
    }
    m_inner->set_orientation_marks(horizontal, vertical);
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(m_mutex);
    return m_threads;
  }

 private:
  std::shared_ptr<Tray> m_inner;
  mutable std::mutex m_mutex;
  std::vector<std::thread::id> m_threads;
};

std::string saved_orientation(const TestApp& test) {
  const auto text = test_support::read_file(test.home.data_home() / "config.json");
  return nlohmann::json::parse(text).at("badgeOrientation").get<std::string>();
}

std::string orientation_in_memory(TestApp& test) {
  return test.app().state().config.get().value().badge_orientation;
}

TEST(TrayMenuEvent, EachEntryDoesItsPartAndSavesTheOrientationOffTheMainThread) {
  struct Case {
    const char* id;
    std::vector<std::string> window;  // calls, with the number of events sent before each
    std::vector<std::string> events;  // event names
    std::vector<std::string> process;
    std::string orientation;  // saved afterwards; empty: nothing saved
  };
  const Case cases[] = {
      {"show", {"show@0", "focus@0"}, {}, {}, ""},
      {"config", {"show@0", "focus@0"}, {"open-config"}, {}, ""},
      {"quit", {}, {}, {"exit:0"}, ""},
      {"orient-v", {}, {"config-changed"}, {}, "vertical"},
      {"orient-h", {}, {"config-changed"}, {}, "horizontal"},
      {"status", {}, {}, {}, ""},
      {"Show", {}, {}, {}, ""},
      {"", {}, {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    TestApp test;
    auto noting = std::make_shared<ThreadNotingTray>(test.tray);
    test.app().set_tray(noting);
    RecordingWindow window(*test.events);
    const asio::any_io_executor saves = asio::make_strand(test.app().executor());

    handle_menu_event(test.handle, &window, saves, c.id);
    if (!c.orientation.empty()) test.events->wait_for_count(1);

    EXPECT_EQ(window.calls(), c.window);
    std::vector<std::string> names;
    for (const auto& e : test.events->events()) names.push_back(e.name);
    EXPECT_EQ(names, c.events);
    EXPECT_EQ(test.process->requests(), c.process);
    if (c.id == std::string("config")) {
      EXPECT_EQ(test.events->events().front().payload_json, "null");
    }
    if (!c.orientation.empty()) {
      EXPECT_EQ(saved_orientation(test), c.orientation);
      const bool vertical = c.orientation == "vertical";
      EXPECT_EQ(test.tray->updates(), std::vector<std::string>{vertical ? "marks:01" : "marks:10"});
      // update_config set the marks: on a runtime worker, not on this (main) thread.
      ASSERT_EQ(noting->threads().size(), 1u);
      EXPECT_NE(noting->threads().front(), std::this_thread::get_id());
    } else {
      EXPECT_FALSE(fs::exists(test.home.data_home() / "config.json"));
      EXPECT_TRUE(test.tray->updates().empty());
    }
  }
}

TEST(TraySetOrientation, AFailedSaveLogsOneWarningAndSetsTheMarksFromMemory) {
  struct Case {
    const char* name;
    std::function<void(TestApp&)> breaks;
    std::string warning;
    std::vector<std::string> marks;
  };
  const Case cases[] = {
      {"config.json cannot be written",
       [](TestApp& test) { fs::create_directories(test.home.data_home() / "config.json" / "in"); },
       R"x(托盘切换徽章朝向失败: AppError { code: "INTERNAL", message: "Is a directory (os error 21)", details: None })x",
       // update_config's own marks, then the same again from memory (it keeps the change).
       {"marks:01", "marks:01"}},
      {"configuration lock broken",
       [](TestApp& test) { poison(test.app().state().config); },
       R"x(托盘切换徽章朝向失败: AppError { code: "INTERNAL", message: "config 锁", details: None })x",
       // Nothing to read the marks from: they stay as the toolkit left them.
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    TestApp test;
    c.breaks(test);
    const asio::any_io_executor saves = asio::make_strand(test.app().executor());

    set_orientation(test.handle, saves, "vertical");

    ASSERT_TRUE(logs.wait_for_count(Level::Warn, 1, kWait));
    // The warning is the task's last step: whatever it did is done.
    const auto records = logs.records();
    std::vector<std::string> warnings;
    for (const auto& r : records) {
      if (r.level == Level::Warn) {
        EXPECT_EQ(r.target, "halvex_lib::tray");
        warnings.push_back(r.message);
      }
    }
    EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    EXPECT_EQ(test.tray->updates(), c.marks);
    EXPECT_TRUE(test.events->events().empty());
    EXPECT_TRUE(test.dialogs->save_requests().empty());
  }
}

TEST(TraySetOrientation, FastClicksAreSavedInClickOrderAndTheMarksEndOnTheLast) {
  TestApp test;
  const auto handler = make_menu_handler(test.handle, nullptr);

  for (const char* id : {"orient-v", "orient-h", "orient-v", "orient-h", "orient-v"}) handler(id);
  test.events->wait_for_count(5);

  EXPECT_EQ(saved_orientation(test), "vertical");
  EXPECT_EQ(orientation_in_memory(test), "vertical");
  EXPECT_EQ(test.tray->updates(),
            (std::vector<std::string>{"marks:01", "marks:10", "marks:01", "marks:10", "marks:01"}));
}

TEST(TrayMenuEvent, AClickAfterTheApplicationIsGoneDoesNothing) {
  TestApp test;
  auto window = std::make_shared<RecordingWindow>(*test.events);
  const auto handler = make_menu_handler(test.handle, window);
  auto process = test.process;
  test.handle.reset();

  for (const char* id : {"show", "quit", "orient-v"}) handler(id);

  EXPECT_TRUE(window->calls().empty());
  EXPECT_TRUE(process->requests().empty());
}

TEST(TrayUpdates, DeviceAndOrientationTextsAndNothingWithoutATray) {
  struct Case {
    const char* name;
    std::function<void(AppHandle&)> update;
    std::string line;
  };
  const Case cases[] = {
      {"named light", [](AppHandle& a) { update_device(a, true, "Halvex-01"); },
       "device:设备：Halvex-01"},
      {"nameless light", [](AppHandle& a) { update_device(a, true, std::nullopt); },
       "device:设备：已连接"},
      {"no light (a name is ignored)", [](AppHandle& a) { update_device(a, false, "Halvex-01"); },
       "device:设备：未连接"},
      {"horizontal", [](AppHandle& a) { update_orientation(a, "horizontal"); }, "marks:10"},
      {"vertical", [](AppHandle& a) { update_orientation(a, "vertical"); }, "marks:01"},
      {"other text", [](AppHandle& a) { update_orientation(a, "Vertical"); }, "marks:00"},
      {"empty text", [](AppHandle& a) { update_orientation(a, ""); }, "marks:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp test;
    c.update(test.app());
    EXPECT_EQ(test.tray->updates(), std::vector<std::string>{c.line});

    test.app().set_tray(nullptr);
    c.update(test.app());
    EXPECT_EQ(test.tray->updates(), std::vector<std::string>{c.line});
  }
}

TEST(TrayState, UpdatesFromAWorkerNeverWaitForABusyMainThreadAndApplyInOrder) {
  auto main_thread = std::make_shared<QueuedMainThread>();
  auto menu = std::make_shared<RecordingMenu>();
  const auto state = init(main_thread, menu);

  // The main thread runs nothing until the worker is done: a worker that waited would never end.
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) state->set_status_line(fmt::format("当前状态：{}", i));
    state->set_theme_line("当前主题：neon");
    state->set_device_line("设备：未连接");
    state->set_orientation_marks(false, true);
    state->set_orientation_marks(false, false);
  });
  worker.join();
  EXPECT_TRUE(menu->m_lines.empty());

  main_thread->run_pending();

  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(fmt::format("text:status=当前状态：{}", i));
  expected.insert(expected.end(),
                  {"text:theme=当前主题：neon", "text:device=设备：未连接", "mark:orient-h=0",
                   "mark:orient-v=1", "mark:orient-h=0", "mark:orient-v=0"});
  EXPECT_EQ(menu->m_lines, expected);
}

TEST(TrayIcon, IsBlackWithTheShapeInTheAlphaAlone) {
  const auto pixels = icon_rgba();
  ASSERT_EQ(pixels.size(), 4096u);
  bool some_edge = false;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_EQ(pixels[i] | pixels[i + 1] | pixels[i + 2], 0) << "pixel " << i / 4;
    some_edge = some_edge || (pixels[i + 3] > 0 && pixels[i + 3] < 255);
  }
  EXPECT_TRUE(some_edge);

  const auto alpha = [&](int x, int y) {
    return pixels[static_cast<std::size_t>(y * 32 + x) * 4 + 3];
  };
  struct Case {
    const char* name;
    int x, y;
    bool opaque;
  };
  const Case cases[] = {
      {"corner outside the hexagon", 0, 0, false},
      {"hexagon's top corner", 16, 3, true},
      {"hexagon's left side", 4, 16, true},
      {"between side and bars", 7, 16, false},
      {"middle bar, high up", 16, 10, true},
      {"right bar, half way", 21, 14, true},
      {"right bar ends below the middle's top", 21, 10, false},
      {"left bar, low", 11, 20, true},
      {"left bar ends below the right's top", 11, 14, false},
      {"under the base line", 16, 24, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(alpha(c.x, c.y), c.opaque ? 255 : 0);
  }
}

}  // namespace
}  // namespace halvex_lib::tray
