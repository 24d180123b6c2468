#pragma once
// The BLE central library over BlueZ: org.bluez on the D-Bus system bus, spoken through
// sdbus-c++. DBUS_SYSTEM_BUS_ADDRESS, when set, selects the bus, which is how the tests put a
// simulated light in BlueZ's place; nothing else differs from talking to the real service.

#include <memory>

#include "async/awaitable.hpp"
#include "ble/central.hpp"

namespace halvex_core::ble::bluez {

// Opens a session: its own bus connection, served by its own dispatch thread, kept open for as
// long as anything obtained from the session (adapter, peripheral, stream) lives.
[[nodiscard]] asio::awaitable<LibraryResult<std::shared_ptr<Central>>> open_central();

}  // namespace halvex_core::ble::bluez
