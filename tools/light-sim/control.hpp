#pragma once
// The test's handle on the simulator, served on the same private bus under its own name
// ("halvex.LightSim", object "/halvex/LightSim", interface "halvex.LightSim1"): add and configure
// lights, script their answers, make them send events or garbage, drop their links, and read back
// what they received.

#include <sdbus-c++/sdbus-c++.h>

#include <memory>

#include "fake_bluez.hpp"

namespace halvex_sim {

inline constexpr const char* kControlName = "halvex.LightSim";
inline constexpr const char* kControlPath = "/halvex/LightSim";
inline constexpr const char* kControlInterface = "halvex.LightSim1";

class Control {
 public:
  Control(sdbus::IConnection& connection, FakeBluez& bluez);

 private:
  FakeBluez& m_bluez;
  std::unique_ptr<sdbus::IObject> m_object;
};

}  // namespace halvex_sim
