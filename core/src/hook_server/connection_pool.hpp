#pragma once
// What the connections of one hook server share: the live connections in the order they were
// accepted, so that the oldest one still waiting for a request head can make room for a newcomer,
// the budget for request bodies held while they arrive, and the counters tests read.

#include <atomic>
#include <cstddef>
#include <list>
#include <mutex>

#include "hook_server/server.hpp"

namespace halvex_core::hook_server {

class ConnectionPool;

// A live connection as its pool sees it.
class PoolMember {
 public:
  PoolMember() = default;
  PoolMember(const PoolMember&) = delete;
  PoolMember& operator=(const PoolMember&) = delete;

  // Set by the connection while it waits for a request head (new, kept alive between requests,
  // part-way through a head) or drains after a refusal: then it may be closed to make room.
  std::atomic<bool> awaiting_head{true};

 protected:
  ~PoolMember() = default;

 private:
  friend class ConnectionPool;

  // Closes the connection on its own executor if it is still waiting for a head, and tells the
  // pool through `eviction_declined` when it is not. Called with the pool's lock held: it must only
  // post.
  virtual void evict() = 0;

  std::list<PoolMember*>::iterator m_place;
  bool m_evicting = false;  // under the pool's lock
};

class ConnectionPool {
 public:
  explicit ConnectionPool(const HookServerOptions& options);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Called for a newly accepted connection before it joins. Below the cap: true. At the cap: asks
  // the oldest connection that has not completed a request head to close, and true; false when
  // every live connection is busy with a request (the newcomer is then closed at once).
  bool make_room();

  // A connection joins when it starts and leaves when it has closed; leaving gives back whatever
  // it still holds of the counters.
  void join(PoolMember& member);
  void leave(PoolMember& member);

  // A connection that was asked to close had already completed a head: it stays and counts again.
  void eviction_declined(PoolMember& member);

  // Body bytes held across waits for the client: false, and nothing taken, when they would pass
  // the budget.
  bool reserve_body(std::size_t bytes);
  void release_body(std::size_t bytes);

  // Bytes of read buffers: what a connection holds more (or less) than before.
  void add_buffered(std::size_t bytes);
  void remove_buffered(std::size_t bytes);

  HookServerCounters counters() const;

 private:
  void note_peak(std::size_t total);

  const std::size_t m_max_connections;
  const std::size_t m_body_budget;

  mutable std::mutex m_mutex;
  std::list<PoolMember*> m_members;  // oldest first
  std::size_t m_evicting = 0;        // members asked to close that have not left yet

  std::atomic<std::size_t> m_body_bytes{0};
  std::atomic<std::size_t> m_buffered{0};  // read buffers and bodies together
  std::atomic<std::size_t> m_peak{0};
};

}  // namespace halvex_core::hook_server
