#pragma once
// Gates for the session's steps that cannot suspend: a tray update and a log record, both written
// from inside the session's locked sections. Each holds the thread that reaches it until the test
// opens it, so a test can let another task take its turn right there.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/ports.hpp"
#include "logging/logging.hpp"
#include "support/recording_ports.hpp"

namespace halvex_lib::device_testing {

// Holds each thread that passes it until the test opens it, one passage per opening (an opening
// that comes first lets the next arrival straight through). It counts the arrivals, so a test can
// wait until a thread stands at it.
class ThreadGate {
 public:
  void open() {
    std::lock_guard lock(m_mutex);
    if (m_opened < std::numeric_limits<int>::max()) ++m_opened;
    m_changed.notify_all();
  }
  // Lets every thread through, now and later.
  void open_for_good() {
    std::lock_guard lock(m_mutex);
    m_opened = std::numeric_limits<int>::max();
    m_changed.notify_all();
  }
  void pass() {
    std::unique_lock lock(m_mutex);
    const int ticket = ++m_arrivals;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_opened >= ticket; });
  }
  // Whether `count` threads have arrived within a hang's time.
  bool wait_arrivals(int count) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_arrivals >= count; });
  }
  int arrivals() const {
    std::lock_guard lock(m_mutex);
    return m_arrivals;
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  int m_arrivals = 0;
  int m_opened = 0;
};

// Opens a gate for good when it goes, so that a test that stops early leaves no thread held.
class OpenOnExit {
 public:
  explicit OpenOnExit(ThreadGate& gate) : m_gate(gate) {}
  ~OpenOnExit() { m_gate.open_for_good(); }
  OpenOnExit(const OpenOnExit&) = delete;
  OpenOnExit& operator=(const OpenOnExit&) = delete;

 private:
  ThreadGate& m_gate;
};

// The test application's recording tray, seen through a wrapper that can hold the next update of
// the device line to a given text at a gate before it reaches the tray.
class HeldTray final : public Tray {
 public:
  explicit HeldTray(std::shared_ptr<test_support::RecordingTray> inner)
      : m_inner(std::move(inner)) {}

  void hold_next_device_line(std::string text, std::shared_ptr<ThreadGate> gate) {
    std::lock_guard lock(m_mutex);
    m_held_text = std::move(text);
    m_gate = std::move(gate);
  }

  void set_status_line(std::string text) override { m_inner->set_status_line(std::move(text)); }
  void set_theme_line(std::string text) override { m_inner->set_theme_line(std::move(text)); }
  void set_device_line(std::string text) override {
    std::shared_ptr<ThreadGate> gate;
    {
      std::lock_guard lock(m_mutex);
      if (m_gate && text == m_held_text) gate = std::exchange(m_gate, nullptr);
    }
    if (gate) gate->pass();
    m_inner->set_device_line(std::move(text));
  }
  void set_orientation_marks(bool horizontal, bool vertical) override {
    m_inner->set_orientation_marks(horizontal, vertical);
  }

 private:
  std::shared_ptr<test_support::RecordingTray> m_inner;
  std::mutex m_mutex;
  std::string m_held_text;
  std::shared_ptr<ThreadGate> m_gate;
};

// Holds the thread that writes the first record `matches` accepts, while it lives, until the test
// opens its gate. Records reach observers one at a time, so while it holds, every other thread
// that writes a record waits too: a test opens it before it waits for anything that logs.
class HeldRecord final : public halvex_core::logging::RecordObserver {
 public:
  explicit HeldRecord(std::function<bool(const halvex_core::logging::Record&)> matches)
      : m_matches(std::move(matches)) {
    halvex_core::logging::attach(*this);
  }
  ~HeldRecord() {
    m_gate.open_for_good();
    halvex_core::logging::detach(*this);
  }
  HeldRecord(const HeldRecord&) = delete;
  HeldRecord& operator=(const HeldRecord&) = delete;

  ThreadGate& gate() { return m_gate; }

  void observe(const halvex_core::logging::Record& record) override {
    if (m_used || !m_matches(record)) return;
    m_used = true;
    m_gate.pass();
  }

 private:
  std::function<bool(const halvex_core::logging::Record&)> m_matches;
  bool m_used = false;  // observe calls are serialised
  ThreadGate m_gate;
};

// The record with exactly `message`.
inline std::function<bool(const halvex_core::logging::Record&)> record_of(std::string message) {
  return [message = std::move(message)](const halvex_core::logging::Record& r) {
    return r.message == message;
  };
}

}  // namespace halvex_lib::device_testing
