#include "event_loop.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace halvex_sim {

void EventLoop::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  m_timers.emplace(Clock::now() + delay, std::move(fn));
}

void EventLoop::run_due_timers() {
  const auto now = Clock::now();
  while (!m_timers.empty() && m_timers.begin()->first <= now) {
    auto fn = std::move(m_timers.begin()->second);
    m_timers.erase(m_timers.begin());
    fn();
  }
}

int EventLoop::poll_timeout_ms(const sdbus::IConnection::PollData& bus) const {
  int timeout = bus.getPollTimeout();
  if (!m_timers.empty()) {
    const auto until =
        std::chrono::ceil<std::chrono::milliseconds>(m_timers.begin()->first - Clock::now());
    const int timer_ms = static_cast<int>(std::max<long>(0, until.count()));
    timeout = timeout < 0 ? timer_ms : std::min(timeout, timer_ms);
  }
  return timeout;
}

void EventLoop::run(int stop_fd) {
  for (;;) {
    run_due_timers();
    bool busy = true;
    while (busy) {
      busy = false;
      for (auto* c : m_connections) busy = c->processPendingRequest() || busy;
    }
    // Handlers may have scheduled work that is due at once.
    if (!m_timers.empty() && m_timers.begin()->first <= Clock::now()) continue;

    std::vector<pollfd> fds;
    int timeout = -1;
    for (auto* c : m_connections) {
      const auto data = c->getEventLoopPollData();
      fds.push_back({data.fd, data.events, 0});
      const int t = poll_timeout_ms(data);
      if (t >= 0) timeout = timeout < 0 ? t : std::min(timeout, t);
    }
    fds.push_back({stop_fd, POLLIN, 0});
    const int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) return;
    if (fds.back().revents & POLLIN) return;
  }
}

}  // namespace halvex_sim
