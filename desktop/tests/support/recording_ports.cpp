#include "support/recording_ports.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "base/result.hpp"

namespace halvex_lib::test_support {

void RecordingEventSink::emit(std::string_view event, std::string payload_json) {
  {
    std::lock_guard lock(m_mutex);
    m_events.push_back({std::string(event), std::move(payload_json)});
  }
  m_changed.notify_all();
}

std::vector<EmittedEvent> RecordingEventSink::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::vector<std::string> RecordingEventSink::payloads(std::string_view name) const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  for (const auto& e : m_events) {
    if (e.name == name) out.push_back(e.payload_json);
  }
  return out;
}

void RecordingEventSink::wait_for_count(std::size_t count) const {
  std::unique_lock lock(m_mutex);
  if (!m_changed.wait_for(lock, kHangLimit, [&] { return m_events.size() >= count; })) {
    throw std::runtime_error(fmt::format("no {} events emitted", count));
  }
}

void RecordingEventSink::clear() {
  std::lock_guard lock(m_mutex);
  m_events.clear();
}

void QueuedMainThread::post(std::function<void()> work) {
  std::lock_guard lock(m_mutex);
  m_queue.push_back(std::move(work));
}

std::size_t QueuedMainThread::run_pending() {
  std::size_t ran = 0;
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(m_mutex);
      if (m_queue.empty()) return ran;
      work = std::move(m_queue.front());
      m_queue.pop_front();
    }
    work();
    ++ran;
  }
}

std::size_t QueuedMainThread::pending() const {
  std::lock_guard lock(m_mutex);
  return m_queue.size();
}

void RecordingTray::set_status_line(std::string text) {
  add("status:" + text);
}
void RecordingTray::set_theme_line(std::string text) {
  add("theme:" + text);
}
void RecordingTray::set_device_line(std::string text) {
  add("device:" + text);
}
void RecordingTray::set_orientation_marks(bool horizontal, bool vertical) {
  add(fmt::format("marks:{}{}", horizontal ? 1 : 0, vertical ? 1 : 0));
}

std::vector<std::string> RecordingTray::updates() const {
  std::lock_guard lock(m_mutex);
  return m_updates;
}

void RecordingTray::add(std::string line) {
  std::lock_guard lock(m_mutex);
  m_updates.push_back(std::move(line));
}

void ScriptedDialogs::show_save(SaveDialogRequest request,
                                std::function<void(DialogAnswer)> answer) {
  std::unique_lock lock(m_mutex);
  m_saves.push_back(std::move(request));
  show(std::move(answer), std::move(lock));
}

void ScriptedDialogs::show_open(OpenDialogRequest request,
                                std::function<void(DialogAnswer)> answer) {
  std::unique_lock lock(m_mutex);
  m_opens.push_back(std::move(request));
  show(std::move(answer), std::move(lock));
}

void ScriptedDialogs::show(std::function<void(DialogAnswer)> answer,
                           std::unique_lock<std::mutex> lock) {
  if (m_scripted.empty()) {
    m_open.push_back(std::move(answer));
    lock.unlock();
    m_changed.notify_all();
    return;
  }
  DialogAnswer scripted = std::move(m_scripted.front());
  m_scripted.pop_front();
  lock.unlock();
  m_changed.notify_all();
  answer(std::move(scripted));
}

void ScriptedDialogs::script(DialogAnswer answer) {
  std::lock_guard lock(m_mutex);
  m_scripted.push_back(std::move(answer));
}

bool ScriptedDialogs::answer_open_dialog(DialogAnswer answer) {
  std::function<void(DialogAnswer)> waiting;
  {
    std::lock_guard lock(m_mutex);
    if (m_open.empty()) return false;
    waiting = std::move(m_open.front());
    m_open.pop_front();
  }
  waiting(std::move(answer));
  return true;
}

void ScriptedDialogs::wait_for_shown(std::size_t count) const {
  std::unique_lock lock(m_mutex);
  if (!m_changed.wait_for(lock, kHangLimit,
                          [&] { return m_saves.size() + m_opens.size() >= count; })) {
    throw std::runtime_error(fmt::format("no {} dialogs shown", count));
  }
}

std::vector<SaveDialogRequest> ScriptedDialogs::save_requests() const {
  std::lock_guard lock(m_mutex);
  return m_saves;
}

std::vector<OpenDialogRequest> ScriptedDialogs::open_requests() const {
  std::lock_guard lock(m_mutex);
  return m_opens;
}

Result<bool, LoginItemError> FakeLoginItem::is_enabled() {
  std::lock_guard lock(m_mutex);
  m_calls.emplace_back("is_enabled");
  if (m_failure) return std::unexpected(LoginItemError{*m_failure});
  return m_enabled;
}

Result<void, LoginItemError> FakeLoginItem::enable() {
  std::lock_guard lock(m_mutex);
  m_calls.emplace_back("enable");
  if (m_failure) return std::unexpected(LoginItemError{*m_failure});
  m_enabled = true;
  return {};
}

Result<void, LoginItemError> FakeLoginItem::disable() {
  std::lock_guard lock(m_mutex);
  m_calls.emplace_back("disable");
  if (m_failure) return std::unexpected(LoginItemError{*m_failure});
  m_enabled = false;
  return {};
}

void FakeLoginItem::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(text);
}

bool FakeLoginItem::enabled() const {
  std::lock_guard lock(m_mutex);
  return m_enabled;
}

std::vector<std::string> FakeLoginItem::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

Result<void, UrlOpenError> RecordingUrlOpener::open_url(std::string_view url) {
  std::lock_guard lock(m_mutex);
  if (m_failure) return std::unexpected(UrlOpenError{*m_failure});
  m_opened.emplace_back(url);
  return {};
}

void RecordingUrlOpener::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(text);
}

std::vector<std::string> RecordingUrlOpener::opened() const {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

void RecordingProcess::exit(int code) {
  std::lock_guard lock(m_mutex);
  m_requests.push_back(fmt::format("exit:{}", code));
}

void RecordingProcess::relaunch() {
  std::lock_guard lock(m_mutex);
  m_requests.emplace_back("relaunch");
}

std::vector<std::string> RecordingProcess::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

}  // namespace halvex_lib::test_support
