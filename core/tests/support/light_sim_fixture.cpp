#include "support/light_sim_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "base/ascii.hpp"
#include "base/result.hpp"

namespace halvex_core::test_support {

namespace {

using namespace std::chrono_literals;

constexpr const char* kControlName = "halvex.LightSim";
constexpr const char* kControlPath = "/halvex/LightSim";
constexpr const char* kControlInterface = "halvex.LightSim1";

std::string simulator_path() {
  if (const char* given = std::getenv("HALVEX_LIGHT_SIM"); given && *given) return given;
#ifdef HALVEX_LIGHT_SIM_PATH
  return HALVEX_LIGHT_SIM_PATH;
#else
  return {};
#endif
}

// Starts `argv` with its standard output on a pipe whose read end is returned; its standard error
// goes to `stderr_path` when one is given. The child dies with the thread that started it.
Result<std::pair<pid_t, int>, std::string> spawn(const std::vector<std::string>& argv,
                                                 const char* stderr_path) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0)
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], STDOUT_FILENO);
    if (stderr_path) {
      const int err = ::open(stderr_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) ::dup2(err, STDERR_FILENO);
    }
    ::close_range(3, ~0U, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  return std::pair{pid, out[0]};
}

// The first line the child writes, or nothing when it wrote none within the limit.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c = 0;
    const auto n = ::read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

void terminate(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  pid = -1;
}

const char* mode_name(SimResponse::Mode mode) {
  switch (mode) {
    case SimResponse::Mode::Answer:
      return "answer";
    case SimResponse::Mode::Reject:
      return "reject";
    case SimResponse::Mode::Silent:
      return "silent";
    case SimResponse::Mode::Late:
      return "late";
    case SimResponse::Mode::Corrupt:
      return "corrupt";
  }
  return "answer";
}

std::map<std::string, sdbus::Variant> options_of(const SimLightSettings& s) {
  std::map<std::string, sdbus::Variant> o;
  auto put = [&o](const char* key, const auto& value) {
    if (value) o.emplace(key, sdbus::Variant(*value));
  };
  put("Name", s.name);
  put("RSSI", s.rssi);
  if (s.firmware)
    o.emplace("Firmware", sdbus::Variant(SimBytes(s.firmware->begin(), s.firmware->end())));
  put("HardwareVariant", s.hardware_variant);
  put("Capabilities", s.capabilities);
  put("PowerSource", s.power_source);
  put("PowerFlags", s.power_flags);
  put("BatteryMv", s.battery_mv);
  put("BatteryPercent", s.battery_percent);
  put("ChargeState", s.charge_state);
  put("SendReady", s.send_ready);
  put("ReadyVersion", s.ready_version);
  put("ReadyLength", s.ready_length);
  put("ReadyDelayMs", s.ready_delay_ms);
  put("NotifyChunk", s.notify_chunk);
  put("ResolveDelayMs", s.resolve_delay_ms);
  put("AnswerDelayMs", s.answer_delay_ms);
  put("InRange", s.in_range);
  put("DisconnectError", s.disconnect_error);
  return o;
}

template <typename F>
auto control_call(F&& call) {
  try {
    return call();
  } catch (const sdbus::Error& e) {
    throw std::runtime_error("light simulator: " + e.getName() + ": " + e.getMessage());
  }
}

}  // namespace

Result<std::unique_ptr<LightSim>, std::string> LightSim::start(Options options) {
  const std::string simulator = simulator_path();
  if (simulator.empty() || !std::filesystem::exists(simulator)) {
    return std::unexpected("the light simulator is not built (set HALVEX_LIGHT_SIM to its path)");
  }
  std::unique_ptr<LightSim> sim(new LightSim());
  char dir[] = "/tmp/halvex-lightsim-XXXXXX";
  if (!::mkdtemp(dir)) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  sim->m_dir = dir;

  const std::string config = sim->m_dir + "/bus.conf";
  {
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>unix:path="
        << sim->m_dir
        << "/bus</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow user=\"*\"/>\n"
           "    <allow own=\"*\"/>\n"
           "    <allow send_type=\"method_call\"/>\n"
           "    <allow send_type=\"signal\"/>\n"
           "    <allow send_type=\"method_return\"/>\n"
           "    <allow send_type=\"error\"/>\n"
           "    <allow receive_type=\"method_call\"/>\n"
           "    <allow receive_type=\"signal\"/>\n"
           "    <allow receive_type=\"method_return\"/>\n"
           "    <allow receive_type=\"error\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
    if (!out) return std::unexpected("cannot write " + config);
  }

  const std::string daemon_log = sim->m_dir + "/dbus-daemon.log";
  auto daemon = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile",
                       "--print-address=1"},
                      daemon_log.c_str());
  if (!daemon) return std::unexpected(daemon.error());
  sim->m_daemon_pid = daemon->first;
  auto address = read_line(daemon->second, 10s);
  ::close(daemon->second);
  if (!address || address->empty()) return std::unexpected("dbus-daemon printed no address");
  sim->m_bus_address = *address;

  std::vector<std::string> argv{simulator, "--bus", sim->m_bus_address};
  if (!options.with_adapter) argv.push_back("--no-adapter");
  auto simulator_process = spawn(argv, nullptr);
  if (!simulator_process) return std::unexpected(simulator_process.error());
  sim->m_simulator_pid = simulator_process->first;
  auto ready = read_line(simulator_process->second, 10s);
  ::close(simulator_process->second);
  if (ready != "ready") return std::unexpected("the light simulator did not start");

  try {
    sim->m_connection = sdbus::createSessionBusConnectionWithAddress(sim->m_bus_address);
    sim->m_control = sdbus::createProxy(*sim->m_connection, kControlName, kControlPath);
  } catch (const sdbus::Error& e) {
    return std::unexpected("control connection: " + e.getMessage());
  }

  if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) sim->m_saved_system_bus = old;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", sim->m_bus_address.c_str(), 1);
  sim->m_env_set = true;
  return sim;
}

LightSim::~LightSim() {
  stop();
}

void LightSim::stop() {
  if (m_env_set) {
    if (m_saved_system_bus) {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", m_saved_system_bus->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    m_env_set = false;
  }
  m_control.reset();
  m_connection.reset();
  terminate(m_simulator_pid);
  terminate(m_daemon_pid);
  if (!m_dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
    m_dir.clear();
  }
}

std::string LightSim::identifier(const std::string& address) {
  std::string id = "hci0/dev_" + address;
  std::replace(id.begin(), id.end(), ':', '_');
  std::transform(id.begin() + 9, id.end(), id.begin() + 9,
                 [](char c) { return base::ascii_upper(c); });
  return id;
}

void LightSim::add_light(const std::string& address, const SimLightSettings& settings) {
  control_call([&] {
    m_control->callMethod("AddLight")
        .onInterface(kControlInterface)
        .withArguments(address, options_of(settings));
  });
}

void LightSim::configure(const std::string& address, const SimLightSettings& settings) {
  control_call([&] {
    m_control->callMethod("Configure")
        .onInterface(kControlInterface)
        .withArguments(address, options_of(settings));
  });
}

void LightSim::set_response(const std::string& address, std::uint8_t command,
                            const SimResponse& response) {
  std::map<std::string, sdbus::Variant> options{{"Result", sdbus::Variant(response.result)},
                                                {"DelayMs", sdbus::Variant(response.delay_ms)},
                                                {"Count", sdbus::Variant(response.count)}};
  control_call([&] {
    m_control->callMethod("SetResponse")
        .onInterface(kControlInterface)
        .withArguments(address, command, std::string(mode_name(response.mode)), options);
  });
}

void LightSim::send_event(const std::string& address, std::uint8_t command,
                          const SimBytes& payload) {
  control_call([&] {
    m_control->callMethod("SendEvent")
        .onInterface(kControlInterface)
        .withArguments(address, command, payload);
  });
}

void LightSim::send_raw(const std::string& address, const SimBytes& bytes) {
  control_call([&] {
    m_control->callMethod("SendRaw").onInterface(kControlInterface).withArguments(address, bytes);
  });
}

void LightSim::drop_link(const std::string& address) {
  control_call([&] {
    m_control->callMethod("DropLink").onInterface(kControlInterface).withArguments(address);
  });
}

std::vector<SimFrame> LightSim::received(const std::string& address) {
  return control_call([&] {
    std::vector<sdbus::Struct<std::uint16_t, std::uint8_t, SimBytes>> raw;
    m_control->callMethod("Received")
        .onInterface(kControlInterface)
        .withArguments(address)
        .storeResultsTo(raw);
    std::vector<SimFrame> out;
    for (auto& r : raw) out.push_back(SimFrame{std::get<0>(r), std::get<1>(r), std::get<2>(r)});
    return out;
  });
}

std::vector<SimWrite> LightSim::writes(const std::string& address) {
  return control_call([&] {
    std::vector<sdbus::Struct<SimBytes, std::string>> raw;
    m_control->callMethod("Writes")
        .onInterface(kControlInterface)
        .withArguments(address)
        .storeResultsTo(raw);
    std::vector<SimWrite> out;
    for (auto& r : raw) out.push_back(SimWrite{std::get<0>(r), std::get<1>(r)});
    return out;
  });
}

void LightSim::clear_records(const std::string& address) {
  control_call([&] {
    m_control->callMethod("ClearRecords").onInterface(kControlInterface).withArguments(address);
  });
}

SimStats LightSim::stats(const std::string& address) {
  return control_call([&] {
    std::map<std::string, sdbus::Variant> raw;
    m_control->callMethod("Stats")
        .onInterface(kControlInterface)
        .withArguments(address)
        .storeResultsTo(raw);
    SimStats s;
    s.connected = raw.at("Connected").get<bool>();
    s.notifying = raw.at("Notifying").get<bool>();
    s.connects = raw.at("Connects").get<std::uint32_t>();
    s.disconnect_calls = raw.at("DisconnectCalls").get<std::uint32_t>();
    s.start_notify_calls = raw.at("StartNotifyCalls").get<std::uint32_t>();
    return s;
  });
}

bool LightSim::wait_for(const std::string& address,
                        const std::function<bool(const SimStats&)>& done,
                        std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done(stats(address))) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace halvex_core::test_support
