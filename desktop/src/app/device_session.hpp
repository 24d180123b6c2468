#pragma once
// DeviceSession: the lock that orders the device session, and which link is the attached one.
// Every step that checks the connect generation or the attached link and then writes the device
// snapshot and queues its event does so in one short section under this lock, so the page's
// events and the snapshot follow one order: a disconnect racing a link loss ends with an empty
// snapshot and its own event last, and an attach never installs a light after a disconnect.
// Nothing that suspends runs under it, and no other lock is taken under it except the snapshot's.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ble/ble_io.hpp"

namespace halvex_lib {

class DeviceSession {
 public:
  // One section; release it before any await.
  [[nodiscard]] std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

  // With the lock held: whether `link` is the attached link (compared by identity, never by an
  // address that a later link may reuse).
  // The link may be gone already (a lost link is released before its loss is announced).
  bool is_attached(const std::weak_ptr<halvex_core::ble::BleIo>& link) const {
    return m_has_attached && !link.owner_before(m_attached) && !m_attached.owner_before(link);
  }
  void set_attached(std::weak_ptr<halvex_core::ble::BleIo> link) {
    m_attached = std::move(link);
    m_has_attached = true;
  }
  void clear_attached() {
    m_attached.reset();
    m_has_attached = false;
  }

  // A requested disconnect of `link` is under way: the link's own report of its end is not a
  // loss to announce. Should the request fail, the loss noted meanwhile (with the light's address
  // and name) is handed back to be announced after all.
  void begin_disconnect(std::weak_ptr<halvex_core::ble::BleIo> link) {
    m_disconnecting = std::move(link);
    m_noted_loss.reset();
  }
  bool is_disconnecting(const std::weak_ptr<halvex_core::ble::BleIo>& link) const {
    return !m_disconnecting.expired() && !link.owner_before(m_disconnecting) &&
           !m_disconnecting.owner_before(link);
  }
  struct NotedLoss {
    std::string address;
    std::string name;
  };
  void note_loss(std::string address, std::string name) {
    m_noted_loss = NotedLoss{std::move(address), std::move(name)};
  }
  std::optional<NotedLoss> end_disconnect() {
    m_disconnecting.reset();
    return std::exchange(m_noted_loss, std::nullopt);
  }

  // The running reconnect chain: at most one, known by a serial number of its own (a chain that
  // reconnected and lost its light again starts a new one under the same generation).
  struct Chain {
    std::uint64_t serial = 0;
    std::uint64_t generation = 0;
  };
  // With the lock held: starts a chain, replacing any other; its serial number.
  std::uint64_t begin_chain(std::uint64_t generation) {
    m_chain = Chain{++m_chain_serial, generation};
    return m_chain->serial;
  }
  const std::optional<Chain>& chain() const { return m_chain; }
  bool is_chain(std::uint64_t serial) const { return m_chain && m_chain->serial == serial; }
  void end_chain(std::uint64_t serial) {
    if (is_chain(serial)) m_chain.reset();
  }
  void drop_chain() { m_chain.reset(); }

 private:
  std::mutex m_mutex;
  std::weak_ptr<halvex_core::ble::BleIo> m_attached;
  bool m_has_attached = false;
  std::weak_ptr<halvex_core::ble::BleIo> m_disconnecting;
  std::optional<NotedLoss> m_noted_loss;
  std::optional<Chain> m_chain;
  std::uint64_t m_chain_serial = 0;
};

}  // namespace halvex_lib
