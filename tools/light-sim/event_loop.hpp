#pragma once
// A single-threaded loop over the simulator's bus connections and its timers, so every handler
// and every scheduled notification runs on one thread, in order.

#include <sdbus-c++/IConnection.h>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

namespace halvex_sim {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  void add_connection(sdbus::IConnection& connection) { m_connections.push_back(&connection); }

  // Runs `fn` on the loop after `delay`; equal deadlines run in the order they were scheduled.
  void after(std::chrono::milliseconds delay, std::function<void()> fn);

  // Serves the connections until `stop_fd` (a signalfd or eventfd) becomes readable or a
  // connection fails.
  void run(int stop_fd);

 private:
  void run_due_timers();
  int poll_timeout_ms(const sdbus::IConnection::PollData& bus) const;

  std::vector<sdbus::IConnection*> m_connections;
  std::multimap<Clock::time_point, std::function<void()>> m_timers;
};

}  // namespace halvex_sim
