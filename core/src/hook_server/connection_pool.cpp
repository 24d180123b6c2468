#include "hook_server/connection_pool.hpp"

#include <algorithm>

namespace halvex_core::hook_server {

ConnectionPool::ConnectionPool(const HookServerOptions& options)
    : m_max_connections(std::max<std::size_t>(options.max_connections, 1)),
      m_body_budget(options.body_budget),
      m_token_less_budget(std::min(options.token_less_body_budget, options.body_budget)) {}

bool ConnectionPool::make_room() {
  const std::lock_guard lock(m_mutex);
  if (!is_full_locked()) return true;
  for (PoolMember* member : m_members) {
    if (member->m_evicting || !member->closable.load(std::memory_order_relaxed)) continue;
    member->m_evicting = true;
    ++m_evicting;
    member->evict();
    return true;
  }
  return false;
}

bool ConnectionPool::is_full() const {
  const std::lock_guard lock(m_mutex);
  return is_full_locked();
}

bool ConnectionPool::is_full_locked() const {
  // Connections already asked to close are on their way out: they do not count against the cap.
  return m_members.size() - m_evicting >= m_max_connections;
}

void ConnectionPool::join(PoolMember& member) {
  const std::lock_guard lock(m_mutex);
  member.m_place = m_members.insert(m_members.end(), &member);
}

void ConnectionPool::leave(PoolMember& member) {
  const std::lock_guard lock(m_mutex);
  // A request to close may still be on its way to the member; when it arrives it finds nothing
  // left to give back.
  if (member.m_evicting) --m_evicting;
  member.m_evicting = false;
  m_members.erase(member.m_place);
}

void ConnectionPool::eviction_declined(PoolMember& member) {
  const std::lock_guard lock(m_mutex);
  if (!member.m_evicting) return;
  member.m_evicting = false;
  --m_evicting;
}

bool ConnectionPool::reserve_body(std::size_t bytes, BodyShare share) {
  {
    // Both counters are checked and moved together: a token-less body counts in both.
    const std::lock_guard lock(m_budget_mutex);
    if (bytes > m_body_budget - m_body_bytes) return false;
    if (share == BodyShare::TokenLess) {
      if (bytes > m_token_less_budget - m_token_less_bytes) return false;
      m_token_less_bytes += bytes;
    }
    m_body_bytes += bytes;
  }
  note_peak(m_buffered.fetch_add(bytes) + bytes);
  return true;
}

void ConnectionPool::release_body(std::size_t bytes, BodyShare share) {
  {
    const std::lock_guard lock(m_budget_mutex);
    m_body_bytes -= bytes;
    if (share == BodyShare::TokenLess) m_token_less_bytes -= bytes;
  }
  m_buffered.fetch_sub(bytes);
}

void ConnectionPool::add_buffered(std::size_t bytes) {
  note_peak(m_buffered.fetch_add(bytes) + bytes);
}

void ConnectionPool::remove_buffered(std::size_t bytes) {
  m_buffered.fetch_sub(bytes);
}

void ConnectionPool::note_peak(std::size_t total) {
  std::size_t peak = m_peak.load(std::memory_order_relaxed);
  while (total > peak && !m_peak.compare_exchange_weak(peak, total, std::memory_order_relaxed)) {
  }
}

HookServerCounters ConnectionPool::counters() const {
  HookServerCounters counters;
  {
    const std::lock_guard lock(m_mutex);
    counters.live_connections = m_members.size();
  }
  counters.buffered_bytes = m_buffered.load();
  counters.peak_buffered_bytes = m_peak.load();
  return counters;
}

}  // namespace halvex_core::hook_server
