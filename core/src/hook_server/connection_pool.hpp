#pragma once
// What the connections of one hook server share: the live connections in the order they were
// accepted, so that the oldest one that holds no place can make room for a newcomer, the budget for
// request bodies held while they arrive with the token-less part of it, and the counters tests
// read.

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

  // Cleared by the connection only while it serves a POST /hook whose body had to be awaited and
  // whose head passed the token step, from that verdict until the answer is written: that holds its
  // place. Otherwise it is still waiting for a request that would earn one (new, part-way through
  // a head, kept alive between requests, any other request or its answer, a refusal and its
  // drain), and it may be closed to make room.
  std::atomic<bool> closable{true};

 protected:
  ~PoolMember() = default;

 private:
  friend class ConnectionPool;

  // Closes the connection on its own executor if it still holds no place, and tells the pool
  // through `eviction_declined` when it does. Called with the pool's lock held: it must only
  // post.
  virtual void evict() = 0;

  std::list<PoolMember*>::iterator m_place;
  bool m_evicting = false;  // under the pool's lock
};

// The part of the body budget a reservation may use: a request that passes the token step may use
// the whole budget, one that fails it only the token-less part.
enum class BodyShare { Whole, TokenLess };

class ConnectionPool {
 public:
  explicit ConnectionPool(const HookServerOptions& options);
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Called for a newly accepted connection before it joins. Below the cap: true. At the cap: asks
  // the oldest connection that holds no place to close, and true; false when every live connection
  // holds its place (the newcomer is then closed at once).
  bool make_room();

  // Whether a newcomer now would have to close an older connection, or be closed.
  bool is_full() const;

  // A connection joins when it starts and leaves when it has closed; leaving gives back whatever
  // it still holds of the counters.
  void join(PoolMember& member);
  void leave(PoolMember& member);

  // A connection that was asked to close had taken its place meanwhile: it stays and counts again.
  void eviction_declined(PoolMember& member);

  // Body bytes held across waits for the client: false, and nothing taken, when they would pass
  // the budget, or for BodyShare::TokenLess its token-less part. Released with the same share.
  bool reserve_body(std::size_t bytes, BodyShare share = BodyShare::Whole);
  void release_body(std::size_t bytes, BodyShare share = BodyShare::Whole);

  // Bytes of read buffers: what a connection holds more (or less) than before.
  void add_buffered(std::size_t bytes);
  void remove_buffered(std::size_t bytes);

  HookServerCounters counters() const;

 private:
  bool is_full_locked() const;
  void note_peak(std::size_t total);

  const std::size_t m_max_connections;
  const std::size_t m_body_budget;
  const std::size_t m_token_less_budget;  // at most m_body_budget

  mutable std::mutex m_mutex;
  std::list<PoolMember*> m_members;  // oldest first
  std::size_t m_evicting = 0;        // members asked to close that have not left yet

  std::mutex m_budget_mutex;
  std::size_t m_body_bytes = 0;            // under m_budget_mutex, at most m_body_budget
  std::size_t m_token_less_bytes = 0;      // under m_budget_mutex, part of m_body_bytes
  std::atomic<std::size_t> m_buffered{0};  // read buffers and bodies together
  std::atomic<std::size_t> m_peak{0};
};

}  // namespace halvex_core::hook_server
