#pragma once
// Recording fakes of the ports: they keep what the program asked of the desktop, in order, and
// answer as a test scripts them. All are safe to call from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ports.hpp"
#include "base/result.hpp"

namespace halvex_lib::test_support {

using halvex_core::Result;

inline constexpr std::chrono::seconds kHangLimit{60};

struct EmittedEvent {
  std::string name;
  std::string payload_json;
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override;

  std::vector<EmittedEvent> events() const;
  // The events of one name, in order.
  std::vector<std::string> payloads(std::string_view name) const;
  // Waits until at least `count` events were emitted; throws when that takes a hang's time.
  void wait_for_count(std::size_t count) const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::vector<EmittedEvent> m_events;
};

// Keeps posted work until the test, as the main thread, runs it.
class QueuedMainThread final : public MainThread {
 public:
  void post(std::function<void()> work) override;
  // Runs the work posted so far and what that work posts, in order; returns how many ran.
  std::size_t run_pending();
  std::size_t pending() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<std::function<void()>> m_queue;
};

// Each update as one line: "status:{text}", "theme:{text}", "device:{text}", "marks:{h}{v}"
// with 1 or 0 for each mark.
class RecordingTray final : public Tray {
 public:
  void set_status_line(std::string text) override;
  void set_theme_line(std::string text) override;
  void set_device_line(std::string text) override;
  void set_orientation_marks(bool horizontal, bool vertical) override;

  std::vector<std::string> updates() const;

 private:
  void add(std::string line);
  mutable std::mutex m_mutex;
  std::vector<std::string> m_updates;
};

// Answers dialogs with scripted answers in order; without one, a dialog stays open until the
// test answers it with answer_open_dialog.
class ScriptedDialogs final : public Dialogs {
 public:
  void show_save(SaveDialogRequest request, std::function<void(DialogAnswer)> answer) override;
  void show_open(OpenDialogRequest request, std::function<void(DialogAnswer)> answer) override;

  void script(DialogAnswer answer);
  // Answers the dialog shown longest ago that is still open; false when none is.
  bool answer_open_dialog(DialogAnswer answer);
  // Waits until `count` dialogs have been shown in all.
  void wait_for_shown(std::size_t count) const;

  std::vector<SaveDialogRequest> save_requests() const;
  std::vector<OpenDialogRequest> open_requests() const;

 private:
  void show(std::function<void(DialogAnswer)> answer, std::unique_lock<std::mutex> lock);
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::deque<DialogAnswer> m_scripted;
  std::deque<std::function<void(DialogAnswer)>> m_open;
  std::vector<SaveDialogRequest> m_saves;
  std::vector<OpenDialogRequest> m_opens;
};

// A login item held in memory; a failure set with fail_with makes every call fail with it.
class FakeLoginItem final : public LoginItem {
 public:
  explicit FakeLoginItem(bool enabled = false) : m_enabled(enabled) {}
  Result<bool, LoginItemError> is_enabled() override;
  Result<void, LoginItemError> enable() override;
  Result<void, LoginItemError> disable() override;

  void fail_with(std::optional<std::string> text);
  bool enabled() const;
  // "is_enabled", "enable", "disable", in order.
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex m_mutex;
  bool m_enabled;
  std::optional<std::string> m_failure;
  std::vector<std::string> m_calls;
};

class RecordingUrlOpener final : public UrlOpener {
 public:
  Result<void, UrlOpenError> open_url(std::string_view url) override;
  void fail_with(std::optional<std::string> text);
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex m_mutex;
  std::optional<std::string> m_failure;
  std::vector<std::string> m_opened;
};

// "exit:{code}" and "relaunch", in order.
class RecordingProcess final : public ProcessControl {
 public:
  void exit(int code) override;
  void relaunch() override;
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
};

}  // namespace halvex_lib::test_support
