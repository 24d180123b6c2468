#pragma once
// The application handle: what every command body and task reaches. It holds AppState, the
// configuration file that every save goes through, the ports, the runtime's executors and the
// timings. Tasks hold it by shared_ptr, so it outlives every task that still runs. It does not
// own the runtime: the last task may let go of the handle on a worker thread, which must not be
// the one to stop the runtime; the host keeps the runtime.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/app_state.hpp"
#include "app/ports.hpp"
#include "app/timings.hpp"
#include "ble/central.hpp"
#include "config/app_config.hpp"
#include "config/config_file.hpp"
#include "storage/environment.hpp"
#include "storage/storage_error.hpp"

namespace halvex_lib {

// What the desktop around the program provides, before start-up builds the state.
struct Ports {
  std::shared_ptr<EventSink> events;
  std::shared_ptr<MainThread> main_thread;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<LoginItem> login_item;
  std::shared_ptr<UrlOpener> url_opener;
  std::shared_ptr<ProcessControl> process;
  // Opens a session with the Bluetooth service.
  halvex_core::ble::CentralOpener central_opener;
};

class AppHandle {
 public:
  struct Parts {
    storage::Environment environment;
    Ports ports;
    // Where tasks run, and the pool for blocking work (Runtime::executor, blocking_executor).
    asio::any_io_executor executor;
    asio::any_io_executor blocking_executor;
    Timings timings;
    // The file config.json was loaded through; every save of the configuration goes through it.
    std::unique_ptr<halvex_core::config::ConfigFile> config_file;
    AppState::Parts state;
  };

  // Throws std::invalid_argument when a port, an executor or the configuration file is missing.
  explicit AppHandle(Parts parts);
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  AppState& state() { return m_state; }
  const AppState& state() const { return m_state; }
  halvex_core::config::ConfigFile& config_file() { return *m_config_file; }
  // Writes `config` to config.json through the configuration file, after creating the data home.
  // The caller holds the configuration's write lock when `config` is the one in AppState.
  [[nodiscard]] storage::StorageResult<void> save_config(
      const halvex_core::config::AppConfig& config);
  const storage::Environment& environment() const { return m_environment; }
  const Timings& timings() const { return m_timings; }

  EventSink& events() const { return *m_ports.events; }
  MainThread& main_thread() const { return *m_ports.main_thread; }
  Dialogs& dialogs() const { return *m_ports.dialogs; }
  LoginItem& login_item() const { return *m_ports.login_item; }
  UrlOpener& url_opener() const { return *m_ports.url_opener; }
  ProcessControl& process() const { return *m_ports.process; }
  const halvex_core::ble::CentralOpener& central_opener() const { return m_ports.central_opener; }

  // The tray, once it is built; nothing before that or when the desktop has no tray.
  std::shared_ptr<Tray> tray() const {
    std::lock_guard lock(m_tray_mutex);
    return m_tray;
  }
  void set_tray(std::shared_ptr<Tray> tray) {
    std::lock_guard lock(m_tray_mutex);
    m_tray = std::move(tray);
  }

  // The port of the registered hook server; nothing while none is registered. Set by the
  // hook-server task; read by update_config, which holds the configuration's lock and so must not
  // await the hook server's async mutex.
  std::optional<std::uint16_t> hook_port() const {
    const std::uint32_t port = m_hook_port.load();
    if (port == 0) return std::nullopt;
    return static_cast<std::uint16_t>(port);
  }
  void set_hook_port(std::uint16_t port) { m_hook_port.store(port); }

  // The executor the tasks run on, and the pool for blocking work.
  const asio::any_io_executor& executor() const { return m_executor; }
  const asio::any_io_executor& blocking_executor() const { return m_blocking_executor; }

 private:
  storage::Environment m_environment;
  Ports m_ports;
  asio::any_io_executor m_executor;
  asio::any_io_executor m_blocking_executor;
  Timings m_timings;
  std::unique_ptr<halvex_core::config::ConfigFile> m_config_file;
  AppState m_state;
  // A mutex, not std::atomic<std::shared_ptr>: g++ 12's atomic shared_ptr releases its internal
  // lock with relaxed order after a load, which races with a later store.
  mutable std::mutex m_tray_mutex;
  std::shared_ptr<Tray> m_tray;
  std::atomic<std::uint32_t> m_hook_port{0};
};

}  // namespace halvex_lib
