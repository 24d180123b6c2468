#include "support/log_capture.hpp"

namespace halvex_core::test_support {

LogCapture::LogCapture() {
  logging::attach(*this);
}

LogCapture::~LogCapture() {
  logging::detach(*this);
}

void LogCapture::observe(const logging::Record& record) {
  {
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
  }
  m_changed.notify_all();
}

std::vector<logging::Record> LogCapture::records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

std::vector<std::string> LogCapture::messages(logging::Level level) const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  for (const auto& r : m_records) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

bool LogCapture::wait_until(const std::function<bool(const std::vector<logging::Record>&)>& done,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return done(m_records); });
}

bool LogCapture::wait_for_count(logging::Level level, std::size_t count,
                                std::chrono::milliseconds timeout) const {
  return wait_until(
      [&](const std::vector<logging::Record>& records) {
        std::size_t n = 0;
        for (const auto& r : records) n += r.level == level ? 1 : 0;
        return n >= count;
      },
      timeout);
}

void LogCapture::clear() {
  std::lock_guard lock(m_mutex);
  m_records.clear();
}

}  // namespace halvex_core::test_support
