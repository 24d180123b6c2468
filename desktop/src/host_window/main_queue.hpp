#pragma once
// The one FIFO towards the GTK main thread: work posted from any thread (the main thread
// included) runs on the main loop in the order posted. Posting never runs work inline, so an item
// posted from the main thread cannot overtake items already queued.

#include <deque>
#include <functional>
#include <mutex>

#include "app/ports.hpp"

namespace halvex_lib::host_window {

class MainQueue final : public MainThread {
 public:
  void post(std::function<void()> work) override;

 private:
  static int drain(void* self);

  std::mutex m_mutex;
  std::deque<std::function<void()>> m_items;
  bool m_scheduled = false;
};

}  // namespace halvex_lib::host_window
