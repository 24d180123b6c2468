// SET_SCENE round trips through the real BLE code: the transport's request, the frame written to a
// simulated light in 20-byte writes with response over D-Bus, the light's answer notified back and
// parsed by the link's reader. Needs DBUS_SYSTEM_BUS_ADDRESS pointing at a bus served by the light
// simulator (bench/ble.sh sets that up); the benchmark adds its light itself.
//
// Arguments: the number of buzzer segments in the scene (0: a 68-byte frame in 4 writes, 16: a
// 148-byte frame in 8 writes). Counters: round_trips_per_s, p50_us, p99_us.

#include <benchmark/benchmark.h>
#include <sdbus-c++/sdbus-c++.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "ble/ble_io.hpp"
#include "ble/discovery.hpp"
#include "protocol/scene.hpp"
#include "transport/transport.hpp"

using halvex_core::Result;

namespace {

namespace asio = boost::asio;
namespace ble = halvex_core::ble;
using namespace std::chrono_literals;

constexpr const char* kAddress = "AA:BB:CC:DD:EE:B1";

asio::awaitable<Result<ble::BleIo::Connected, ble::BleError>> connect_light() {
  auto adapter = co_await ble::default_adapter();
  if (!adapter) co_return std::unexpected(adapter.error());
  auto located = co_await ble::connect_to_address(*adapter, "hci0/dev_AA_BB_CC_DD_EE_B1");
  if (!located) co_return std::unexpected(located.error());
  co_return co_await ble::BleIo::connect(*adapter, located->peripheral);
}

// One connected light for the whole run.
class Link {
 public:
  static Link& instance() {
    static Link link;
    return link;
  }

  template <typename T>
  T run(asio::awaitable<T> body) {
    auto done = asio::co_spawn(m_io, std::move(body), asio::use_future);
    if (done.wait_for(60s) != std::future_status::ready)
      throw std::runtime_error("no answer within 60 s");
    return done.get();
  }

  halvex_core::transport::Transport& transport() { return *m_transport; }

  ~Link() {
    m_transport.reset();
    m_work.reset();
    m_io.stop();
    for (auto& t : m_threads) t.join();
  }

 private:
  Link() : m_work(asio::make_work_guard(m_io)) {
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!bus) throw std::runtime_error("DBUS_SYSTEM_BUS_ADDRESS is not set (run bench/ble.sh)");
    auto control_connection = sdbus::createSessionBusConnectionWithAddress(bus);
    auto control = sdbus::createProxy(*control_connection, "halvex.LightSim", "/halvex/LightSim");
    control->callMethod("AddLight")
        .onInterface("halvex.LightSim1")
        .withArguments(std::string(kAddress),
                       std::map<std::string, sdbus::Variant>{
                           {"Name", sdbus::Variant(std::string("Brisolt-B1"))}});
    for (int i = 0; i < 2; ++i) m_threads.emplace_back([this] { m_io.run(); });
    auto connected = run(connect_light());
    if (!connected) throw std::runtime_error(connected.error().display());
    m_transport.emplace(m_io.get_executor(), connected->io);
  }

  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  std::vector<std::thread> m_threads;
  std::optional<halvex_core::transport::Transport> m_transport;
};

halvex_core::protocol::OutputScene scene_with(int segments) {
  halvex_core::protocol::OutputScene scene;
  scene.transition_ms = 300;
  scene.leds[0].curve = 2;
  scene.leds[0].high = halvex_core::protocol::Rgb{250, 128, 0};
  scene.leds[0].brightness = 200;
  scene.leds[0].period_ms = 1200;
  for (int i = 0; i < segments; ++i) {
    scene.buzzer.segments.push_back({static_cast<std::uint16_t>(400 + 10 * i), 50, 30});
  }
  return scene;
}

double percentile(std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const auto at = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

void BM_SetSceneRoundTrip(benchmark::State& state) {
  Link* link = nullptr;
  try {
    link = &Link::instance();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  const auto scene = scene_with(static_cast<int>(state.range(0)));
  std::vector<double> micros;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto reply = link->run(link->transport().set_scene(scene));
    const auto ended = std::chrono::steady_clock::now();
    if (!reply) {
      state.SkipWithError(reply.error().display().c_str());
      return;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(ended - started).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = percentile(micros, 0.50);
  state.counters["p99_us"] = percentile(micros, 0.99);
  state.counters["frame_bytes"] = static_cast<double>(scene.encode_data().size() + 9);
}

BENCHMARK(BM_SetSceneRoundTrip)->Arg(0)->Arg(16)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
