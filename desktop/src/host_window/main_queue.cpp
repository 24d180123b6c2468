#include "host_window/main_queue.hpp"

#include <glib.h>

namespace halvex_lib::host_window {

namespace {
// Items run per turn of the main loop, so that a flood of replies and events leaves room for
// input and drawing between turns.
constexpr int kBatch = 64;
}  // namespace

void MainQueue::post(std::function<void()> work) {
  std::lock_guard lock(m_mutex);
  m_items.push_back(std::move(work));
  if (!m_scheduled) {
    m_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
}

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  for (int i = 0; i < kBatch; ++i) {
    std::function<void()> work;
    {
      std::lock_guard lock(queue->m_mutex);
      if (queue->m_items.empty()) {
        queue->m_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      work = std::move(queue->m_items.front());
      queue->m_items.pop_front();
    }
    work();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace halvex_lib::host_window
