#pragma once
// Every wait of the desktop program in one place, so tests can run 1 s, 5 s and 20 s waits in
// milliseconds. The defaults are the program's.

#include <chrono>

#include "ble/ble_io.hpp"
#include "ble/device_io.hpp"

namespace halvex_lib {

struct Timings {
  // The business-state forwarder's pause between two looks at the state.
  std::chrono::milliseconds forwarder_period{200};
  // The auto-connect's pause before it connects the remembered light.
  std::chrono::milliseconds auto_connect_delay{1000};
  // A whole connect: the wait for the connect lock, the scan, the BLE connect and the handshake.
  std::chrono::milliseconds connect_bound{20'000};
  // The scan at the start of a connect, and the scan of the scan command.
  std::chrono::milliseconds connect_scan{4000};
  std::chrono::milliseconds scan_window{5000};
  // One second of the reconnect schedule (the pauses are whole seconds: 5, 10, … 60).
  std::chrono::milliseconds reconnect_second{1000};
  // The link handshake's waits.
  halvex_core::ble::BleTimings ble{};
  // How long the transport waits for the light's answer to one request.
  std::chrono::milliseconds transport_response{500};
  // How often an empty device holder looks again for a link while a frame is awaited.
  std::chrono::milliseconds device_poll{halvex_core::ble::kEmptyHolderPollInterval};
};

}  // namespace halvex_lib
