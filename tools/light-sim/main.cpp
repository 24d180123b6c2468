// halvex-light-sim: simulated lights behind a fake BlueZ on a private D-Bus bus.
//
//   halvex-light-sim --bus <address> [--no-adapter]
//
// Takes the name org.bluez (the fake BlueZ) and halvex.LightSim (the control interface) on the
// given bus, prints "ready" on its own line once both are served, and runs until SIGTERM or SIGINT,
// or until the bus goes away.

#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "control.hpp"
#include "event_loop.hpp"
#include "fake_bluez.hpp"

int main(int argc, char** argv) {
  std::string bus;
  bool with_adapter = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bus" && i + 1 < argc) {
      bus = argv[++i];
    } else if (arg == "--no-adapter") {
      with_adapter = false;
    } else {
      std::fprintf(stderr, "usage: halvex-light-sim --bus <address> [--no-adapter]\n");
      return 2;
    }
  }
  if (bus.empty()) {
    std::fprintf(stderr, "halvex-light-sim: --bus is required\n");
    return 2;
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  const int stop_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);
  if (stop_fd < 0) {
    std::perror("halvex-light-sim: signalfd");
    return 1;
  }

  try {
    auto bluez_connection = sdbus::createSessionBusConnectionWithAddress(bus);
    auto control_connection = sdbus::createSessionBusConnectionWithAddress(bus);
    halvex_sim::EventLoop loop;
    loop.add_connection(*bluez_connection);
    loop.add_connection(*control_connection);

    halvex_sim::FakeBluez bluez(*bluez_connection, loop, with_adapter);
    halvex_sim::Control control(*control_connection, bluez);
    bluez_connection->requestName("org.bluez");
    control_connection->requestName(halvex_sim::kControlName);

    std::printf("ready\n");
    std::fflush(stdout);
    loop.run(stop_fd);
  } catch (const sdbus::Error& e) {
    std::fprintf(stderr, "halvex-light-sim: %s: %s\n", e.getName().c_str(), e.getMessage().c_str());
    return 1;
  }
  return 0;
}
