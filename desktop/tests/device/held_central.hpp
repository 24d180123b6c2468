/*
 * Wraps each level of the BLE object tree as it is listed: the central wraps its adapters, and
 * each adapter wraps its peripherals, all sharing one set of gates. A test arms a gate under a
 * peripheral id, and the next disconnect for that id takes it and awaits it before going on. Gates
 * belong to ids and not to wrapper objects, because every listing makes new wrappers for the same
 * lights. A gate must therefore be armed before the disconnect starts, but it does not matter when
 * the light was listed.
 */
#pragma once
// The in-memory central seen through thin wrappers that let a test hold a light's disconnect
// request before it reaches the light: the request waits at the gate the test set for that light.
// Everything else passes straight through to the in-memory central.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ble/central.hpp"
#include "support/fake_central.hpp"

namespace halvex_lib::device_testing {

namespace ble = halvex_core::ble;

// The gates of the held disconnect requests, by peripheral id; each holds one request.
class DisconnectGates {
 public:
  using Gate = std::function<asio::awaitable<void>()>;

  // Arming the same id again before a disconnect replaces the earlier gate; they do not queue up.
  void hold_next(std::string id, Gate gate) {
    std::lock_guard lock(m_mutex);
    m_gates[std::move(id)] = std::move(gate);
  }
  // Removes the gate as it hands it out, so a second disconnect of the same light goes straight
  // through. With none armed the result is an empty function, which tests false. The gate is
  // returned and not run here, so the mutex is never held while a request waits.
  Gate take(const std::string& id) {
    std::lock_guard lock(m_mutex);
    auto found = m_gates.find(id);
    if (found == m_gates.end()) return nullptr;
    Gate gate = std::move(found->second);
    m_gates.erase(found);
    return gate;
  }

 private:
  // Tests arm gates from their own thread while disconnects take them on the runtime's threads.
  std::mutex m_mutex;
  std::map<std::string, Gate> m_gates;
};

// Each of `inner` seen through a wrapper of type `Held`.
template <typename Held, typename T>
std::vector<std::shared_ptr<T>> wrap_all(std::vector<std::shared_ptr<T>> inner,
                                         const std::shared_ptr<DisconnectGates>& gates) {
  std::vector<std::shared_ptr<T>> held;
  // Keeps the order and number of the items. Held must derive from T and be constructible from the
  // inner pointer and the gates.
  for (auto& item : inner) held.push_back(std::make_shared<Held>(std::move(item), gates));
  return held;
}

class HeldPeripheral final : public ble::Peripheral {
 public:
  HeldPeripheral(std::shared_ptr<ble::Peripheral> inner, std::shared_ptr<DisconnectGates> gates)
      : m_inner(std::move(inner)), m_gates(std::move(gates)) {}

  std::string id() const override { return m_inner->id(); }
  asio::awaitable<ble::LibraryResult<std::optional<ble::PeripheralProperties>>> properties()
      override {
    return m_inner->properties();
  }
  asio::awaitable<ble::LibraryResult<void>> connect() override { return m_inner->connect(); }
  asio::awaitable<ble::LibraryResult<void>> discover_services() override {
    return m_inner->discover_services();
  }
  std::vector<std::string> services() const override { return m_inner->services(); }
  std::vector<ble::Characteristic> characteristics() const override {
    return m_inner->characteristics();
  }
  // Forwards the inner awaitable without a coroutine of its own, so the characteristic is passed
  // on by reference and has to outlive the caller's await.
  asio::awaitable<ble::LibraryResult<void>> subscribe(const ble::Characteristic& c) override {
    return m_inner->subscribe(c);
  }
  asio::awaitable<ble::LibraryResult<ble::NotificationStream>> notifications() override {
    return m_inner->notifications();
  }
  asio::awaitable<ble::LibraryResult<void>> write(const ble::Characteristic& c,
                                                  halvex_core::protocol::Bytes value,
                                                  ble::WriteType type) override {
    return m_inner->write(c, std::move(value), type);
  }
  asio::awaitable<ble::LibraryResult<void>> disconnect() override {
    // The gate stays a named local for the whole wait: a lambda coroutine reads its captures
    // through the closure object, which must outlive it. If the gate throws, the inner light is
    // never asked to disconnect.
    if (auto gate = m_gates->take(m_inner->id())) co_await gate();
    auto done = co_await m_inner->disconnect();
    co_return done;
  }

 private:
  std::shared_ptr<ble::Peripheral> m_inner;
  std::shared_ptr<DisconnectGates> m_gates;
};

class HeldAdapter final : public ble::Adapter {
 public:
  HeldAdapter(std::shared_ptr<ble::Adapter> inner, std::shared_ptr<DisconnectGates> gates)
      : m_inner(std::move(inner)), m_gates(std::move(gates)) {}

  asio::awaitable<ble::LibraryResult<void>> start_scan() override { return m_inner->start_scan(); }
  asio::awaitable<ble::LibraryResult<void>> stop_scan() override { return m_inner->stop_scan(); }
  asio::awaitable<ble::LibraryResult<std::vector<std::shared_ptr<ble::Peripheral>>>> peripherals()
      override {
    auto listed = co_await m_inner->peripherals();
    // A failed listing is passed on unchanged, so errors set on the in-memory adapter still reach
    // the session.
    if (!listed) co_return listed;
    co_return wrap_all<HeldPeripheral>(std::move(*listed), m_gates);
  }
  asio::awaitable<ble::LibraryResult<ble::AdapterEventStream>> events() override {
    return m_inner->events();
  }

 private:
  std::shared_ptr<ble::Adapter> m_inner;
  std::shared_ptr<DisconnectGates> m_gates;
};

// The entry point for a test, which keeps its own pointer to the gates to arm them later.
class HeldCentral final : public ble::Central {
 public:
  HeldCentral(std::shared_ptr<halvex_test::FakeCentral> inner,
              std::shared_ptr<DisconnectGates> gates)
      : m_inner(std::move(inner)), m_gates(std::move(gates)) {}

  asio::awaitable<ble::LibraryResult<std::vector<std::shared_ptr<ble::Adapter>>>> adapters()
      override {
    auto listed = co_await m_inner->adapters();
    if (!listed) co_return listed;
    co_return wrap_all<HeldAdapter>(std::move(*listed), m_gates);
  }

 private:
  std::shared_ptr<halvex_test::FakeCentral> m_inner;
  std::shared_ptr<DisconnectGates> m_gates;
};

}  // namespace halvex_lib::device_testing
