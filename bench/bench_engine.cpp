// The engine's cost per state change: how many events per second `process_event` takes (every
// event a change, the built-in "default" theme active, the engine task draining the queue into an
// in-memory link meanwhile), and the time from `process_event` to the SET_SCENE frame handed to
// the link. The runtime gets one thread per CPU this process may use, so running it under
// `taskset -c 0` gives the one-core figures.

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "engine/engine.hpp"
#include "protocol/frame.hpp"
#include "state/shared_state.hpp"
#include "theme/builtin.hpp"
#include "transport/transport_io.hpp"

using halvex_core::Result;

namespace {

namespace asio = boost::asio;
using namespace halvex_core;
using Clock = std::chrono::steady_clock;

// A light that accepts every frame at once and remembers when the last one was handed over.
class InstantLight final : public transport::TransportIo {
 public:
  InstantLight() {
    auto queue = async::UnboundedQueue<protocol::Frame>::create();
    m_tx = std::move(queue.first);
    m_rx = std::move(queue.second);
  }

  asio::awaitable<Result<void, transport::TransportError>> write(protocol::Bytes frame) override {
    const auto handed = Clock::now();
    protocol::FrameParser parser;
    parser.push(frame);
    auto request = parser.next_frame();
    if (request) {
      (void)m_tx.send(protocol::Frame{
          {0x00, 0x00, 0x00, 0x00}, request->seq, protocol::response_cmd(request->cmd)});
    }
    {
      std::lock_guard lock(m_mutex);
      ++m_writes;
      m_last_write = handed;
    }
    m_changed.notify_all();
    co_return Result<void, transport::TransportError>{};
  }

  asio::awaitable<transport::NextFrame> next_frame(transport::Clock::time_point deadline) override {
    auto got = co_await m_rx.receive_until(deadline);
    if (got) co_return transport::NextFrame::of(std::move(*got));
    co_return transport::NextFrame::deadline_passed();
  }

  // Waits until `count` frames were written; returns when the last of them was handed over.
  Clock::time_point wait_for_writes(std::uint64_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_writes >= count; });
    return m_last_write;
  }

  std::uint64_t writes() {
    std::lock_guard lock(m_mutex);
    return m_writes;
  }

 private:
  async::UnboundedQueue<protocol::Frame>::Sender m_tx;
  async::UnboundedQueue<protocol::Frame>::Receiver m_rx;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::uint64_t m_writes = 0;
  Clock::time_point m_last_write;
};

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0)
    return std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

std::uint64_t unix_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// The application's wiring in miniature, built once for the whole run.
struct Rig {
  Rig() : work(asio::make_work_guard(io)) {
    shared = state::SharedState::create("0.5.6", unix_ms);
    auto theme = theme::load_builtin("default");
    ignore_result(shared->theme.set(std::make_shared<const theme::ThemeFile>(std::move(*theme))),
                  "a lock made a moment ago is not poisoned");
    light = std::make_shared<InstantLight>();
    engine = std::make_unique<engine::Engine>(io.get_executor(), shared, light);
    for (unsigned i = 0; i < usable_cpus(); ++i) threads.emplace_back([this] { io.run(); });
  }

  // Waits until the engine task has sent every scene queued so far.
  void drain() { light->wait_for_writes(queued.load()); }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  std::shared_ptr<state::SharedState> shared;
  std::shared_ptr<InstantLight> light;
  std::unique_ptr<engine::Engine> engine;
  std::atomic<std::uint64_t> queued = 0;
};

Rig& rig() {
  // Never destroyed: the runtime's threads serve it until the process ends.
  static Rig* instance = new Rig();
  return *instance;
}

const char* const kStates[] = {"WORKING", "WAITING", "SUCCESS", "ERROR"};

void BM_ProcessEvent(benchmark::State& state) {
  auto& r = rig();
  if (state.thread_index() == 0) r.drain();
  const std::string source = "agent-" + std::to_string(state.thread_index());
  std::uint64_t changed = 0;
  std::size_t next = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    auto result =
        engine::process_event(*r.shared, source, kStates[next++ % 4], std::nullopt, std::nullopt);
    if (!result) state.SkipWithError("process_event failed");
    changed += result && *result;
  }
  r.queued += changed;
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EventToFrameLatency(benchmark::State& state) {
  auto& r = rig();
  r.drain();
  std::vector<double> samples;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto result = engine::process_event(*r.shared, "agent-latency", kStates[next++ % 4],
                                        std::nullopt, std::nullopt);
    if (!result || !*result) {
      state.SkipWithError("the event did not change the state");
      break;
    }
    const auto handed = r.light->wait_for_writes(++r.queued);
    const std::chrono::duration<double> elapsed = handed - start;
    state.SetIterationTime(elapsed.count());
    samples.push_back(elapsed.count() * 1e6);
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(q * (samples.size() - 1))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["cpus"] = usable_cpus();
}

}  // namespace

// A fixed number of events per run: the engine task drains the backlog afterwards, untimed.
constexpr int kEventsPerRun = 200000;
BENCHMARK(BM_ProcessEvent)->Threads(1)->Iterations(kEventsPerRun)->UseRealTime();
BENCHMARK(BM_ProcessEvent)
    ->Threads(static_cast<int>(usable_cpus()))
    ->Iterations(kEventsPerRun / static_cast<int>(usable_cpus()))
    ->UseRealTime();
BENCHMARK(BM_EventToFrameLatency)->UseManualTime()->Iterations(20000);

BENCHMARK_MAIN();
