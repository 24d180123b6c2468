#pragma once
// DeviceSession: the light the program drives, as one object. It owns which link is attached, the
// disconnect under way and the reconnect chain that seeks a lost light; its steps are the only
// code that changes them, the device snapshot, the device holder's light and the device
// announcements: connect and attach, the link's event loop, the link loss, the reconnect chain,
// disconnect, forget and the auto-connect at start.
//
// Which session is current follows one rule, decided under the session's one lock: a session (the
// attached link and the generation it was attached under) is current until the next attach,
// disconnect or forget. A newer connect request alone ends none: it cancels older connects
// through the connect generation, and when it fails the attached light stays. An attach ends
// every running reconnect chain. Each step that checks, writes the snapshot and queues its event
// does so in one short section under that lock, so the page hears of the light in the order the
// snapshot changes. Nothing that suspends runs under the lock; only the snapshot's own lock is
// taken inside it. Where both are needed the configuration's lock is taken first.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "async/awaitable.hpp"
#include "ble/ble_io.hpp"
#include "config/app_config.hpp"
#include "device/device_error.hpp"

namespace halvex_lib {
class AppHandle;
}

namespace halvex_lib::device {

namespace asio = boost::asio;

class DeviceSession : public std::enable_shared_from_this<DeviceSession> {
 public:
  // The session of `app`'s light, made once by the program's start-up and handed to the device
  // commands and the auto-connect. Owned by shared_ptr: each task it starts keeps it and the
  // handle alive until the task ends.
  explicit DeviceSession(const std::shared_ptr<AppHandle>& app);
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // The connect command: draws a new generation and connects the light at `address`. When it
  // fails while the snapshot still says a reconnect is under way that nothing runs any more (this
  // connect superseded it), the reconnect is given up here.
  [[nodiscard]] asio::awaitable<DeviceResult<void>> connect_device(std::string address);

  // Connects the light at `address` for `generation`, with `name` as its name when not empty:
  // waits for the connect lock, scans, connects, handshakes and attaches. Bounded by the connect
  // bound from its start, the wait for the lock included; an attach that has begun runs to its
  // end. A link that came up and is not attached in the end is disconnected.
  [[nodiscard]] asio::awaitable<DeviceResult<void>> connect_device_internal(
      std::string address, std::string name, std::uint64_t generation);

  // Ends the session and announces "manual_disconnect"; the light stays remembered. A light that
  // refuses to disconnect changes nothing: DisconnectRefused.
  [[nodiscard]] asio::awaitable<DeviceResult<void>> disconnect_device();

  // Ends the session and forgets the remembered light: "config-changed", then "forgotten"; when
  // config.json cannot be written the light stays remembered and "manual_disconnect" is announced.
  // A light attached after the session ended and remembered before the forget's turn at the
  // configuration stays remembered, and the forget announces nothing. While a later light's
  // session runs, attached or sought by its reconnect chain (every chain running after the session
  // ended is a later one's), that session speaks for itself: "forgotten" and "manual_disconnect"
  // are left out.
  [[nodiscard]] asio::awaitable<DeviceResult<void>> forget_device();

  // The start-up's connect of the remembered light (nothing: ends at once). Its generation is
  // drawn before its pause; when its connect fails it announces a reconnecting light and hands
  // over to the reconnect chain, unless a newer connect or a disconnect superseded it by then. A
  // connect that comes later ends that chain as it ends any other.
  asio::awaitable<void> auto_connect_remembered_device(
      std::optional<halvex_core::config::RememberedDevice> remembered);

  // Starts reconnect attempt `attempt` (1 to 5) of a new chain for the session `generation`, or
  // gives up after the fifth; nothing when the generation has moved on. Never suspends.
  void spawn_reconnect(std::string address, std::string name, std::uint32_t attempt,
                       std::uint64_t generation);

  // "device-connection-changed" for a requested disconnect (address and name null) and the tray's
  // device line.
  void emit_disconnected(std::string_view reason);

 private:
  using Link = std::shared_ptr<halvex_core::ble::BleIo>;
  using WeakLink = std::weak_ptr<halvex_core::ble::BleIo>;
  using Section = std::unique_lock<std::mutex>;

  // A reconnect chain: at most one runs, known by a serial number of its own (a chain that
  // reconnected and lost its light again is a new chain under the same generation).
  struct Chain {
    std::uint64_t serial = 0;
    std::uint64_t generation = 0;
  };
  // A loss the link reported while a requested disconnect of it was under way.
  struct NotedLoss {
    std::string address;
    std::string name;
  };
  // What a disconnect ended: the numbers of attaches and of remembered lights so far, so that it
  // can tell later whether a newer light was attached, or remembered, after it.
  struct Ended {
    std::uint64_t attaches = 0;
    std::uint64_t remembered = 0;
  };

  // One section under the session's lock; released before any await.
  [[nodiscard]] Section lock() { return Section(m_mutex); }
  // With the lock held: whether `link` is the attached link (compared by identity, never by an
  // address that a later link may reuse). The link may be gone already.
  bool is_attached(const WeakLink& link) const;
  bool is_disconnecting(const WeakLink& link) const;
  bool is_chain(std::uint64_t serial) const;
  // With the lock held: whether a light's session runs, its light attached or sought by a
  // reconnect chain.
  bool session_runs() const;
  std::uint64_t current_generation() const;

  // connect.cpp
  [[nodiscard]] asio::awaitable<DeviceResult<void>> connect(std::string address, std::string name,
                                                            std::uint64_t generation,
                                                            std::optional<std::uint64_t> chain);
  [[nodiscard]] asio::awaitable<DeviceResult<void>> connect_body(
      std::string address, std::string name, std::uint64_t generation,
      std::optional<std::uint64_t> chain, std::shared_ptr<std::atomic<bool>> attach_begun);
  [[nodiscard]] asio::awaitable<DeviceResult<void>> attach_device(
      Link link, halvex_core::ble::HandshakeInfo handshake, std::string address, std::string name,
      std::uint64_t generation);
  void remember_light(const WeakLink& link, const std::string& address, const std::string& name);
  void end_orphaned_reconnecting(std::uint64_t generation);

  // events.cpp
  void spawn_device_event_loop(halvex_core::ble::EventQueue::Receiver events, WeakLink link,
                               std::string address, std::string name);
  asio::awaitable<void> device_event_loop(halvex_core::ble::EventQueue::Receiver events,
                                          WeakLink link, std::string address, std::string name);
  asio::awaitable<void> lose_link(WeakLink link, std::string address, std::string name);
  void start_chain_locked(std::string address, std::string name, std::uint32_t attempt,
                          std::uint64_t generation);
  void continue_chain_locked(std::uint64_t chain, std::string address, std::string name,
                             std::uint32_t attempt, std::uint64_t generation);
  void step_chain_locked(std::uint64_t chain, std::string address, std::string name,
                         std::uint32_t attempt);
  asio::awaitable<void> reconnect_task(std::uint64_t chain, std::string address, std::string name,
                                       std::uint32_t attempt, std::uint64_t generation);

  // disconnect.cpp: ends the session (the attached light disconnected, the generation moved on,
  // the holder and AppState.ble cleared of what it ended, the snapshot emptied and `reason`
  // announced in the same section) unless a newer light was attached after it; a refused
  // disconnect changes nothing.
  [[nodiscard]] asio::awaitable<DeviceResult<Ended>> disconnect_current(
      std::optional<std::string_view> reason);

  // Runs `task` on the runtime while it keeps the handle, and so this session, alive.
  void spawn(asio::awaitable<void> task, std::string name);
  // Asks a link that is no longer used to disconnect, without waiting for it.
  void drop_link(Link link);

  std::weak_ptr<AppHandle> m_owner;
  AppHandle& m_app;

  std::mutex m_mutex;
  WeakLink m_attached;
  bool m_has_attached = false;
  std::uint64_t m_attaches = 0;
  // Lights remembered in the configuration by their attach; changed under the configuration's
  // lock as well.
  std::uint64_t m_remembered = 0;
  WeakLink m_disconnecting;
  std::optional<NotedLoss> m_noted_loss;
  std::optional<Chain> m_chain;
  std::uint64_t m_chain_serial = 0;
};

// The session's auto-connect as a task of its own, which keeps the session alive until it ends.
asio::awaitable<void> auto_connect_remembered_device(
    std::shared_ptr<DeviceSession> session,
    std::optional<halvex_core::config::RememberedDevice> remembered);

}  // namespace halvex_lib::device
