#pragma once
// A toolchain service under test: a temporary data home, a small runtime, a resolver whose
// outcomes the test scripts (it counts its calls, keeps what it was given, and can be held at its
// start), and a clock that counts its readings.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/runtime.hpp"
#include "support/toolchain_fixtures.hpp"
#include "toolchain/service/toolchain_service.hpp"

namespace halvex_lib::toolchain::test_support {

// One call of the resolver: what the service gave it, its number (from 1), and the directory that
// holds the files of the scripted chain.
struct ResolveCall {
  const ToolchainDocument& document;
  int number;
  const std::filesystem::path& chain_dir;
};

// The check time of the n-th resolution: distinct for each.
std::string checked_at_of(int number);

// No Node.js: "node_missing" with one node issue, no chain, no document.
ResolveOutcome missing_outcome(const ResolveCall& call);
// A ready chain of the files in the chain directory (node, npm, cli.js, halvex-adapter), no
// document.
ResolveOutcome ready_outcome(const ResolveCall& call);
// The ready chain, recording a new selection every time (the given document with a node selection
// and the check time).
ResolveOutcome recording_outcome(const ResolveCall& call);

class ScriptedResolver {
 public:
  using Make = std::function<ResolveOutcome(const ResolveCall&)>;
  struct Given {
    ToolchainDocument document;
    std::optional<std::string> warning;
    bool store_invalid = false;
  };

  explicit ScriptedResolver(Make make, std::filesystem::path chain_dir = {});

  // The resolver for the service; it shares this object's state.
  Resolver resolver() const;

  // Holds every resolution at its start until release.
  void hold();
  void release();
  void wait_for_calls(int count) const;
  int calls() const;
  std::vector<Given> given() const;

 private:
  struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Make make;
    std::filesystem::path chain_dir;
    bool held = false;
    std::vector<Given> given;
  };
  std::shared_ptr<State> m_state;
};

// ServiceClock::now that counts its readings.
class CountingClock {
 public:
  std::function<ServiceClock::time_point()> clock() const;
  void wait_for_calls(int count) const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

class ServiceRig {
 public:
  explicit ServiceRig(ScriptedResolver::Make make);
  ~ServiceRig();
  ServiceRig(const ServiceRig&) = delete;
  ServiceRig& operator=(const ServiceRig&) = delete;

  // Creates the service (loading the store) with the data home, data_home() by default.
  void start(std::optional<std::filesystem::path> data_home = std::nullopt);

  std::filesystem::path data_home() const { return tmp / "data"; }
  const std::filesystem::path& chain_dir() const { return m_chain_dir; }
  // A file in the chain directory, created empty when missing.
  std::filesystem::path chain_file(const std::string& name) const;

  template <class T>
  std::future<T> spawn(asio::awaitable<T> task) {
    return asio::co_spawn(runtime.executor(), std::move(task), asio::use_future);
  }
  template <class T>
  static T get(std::future<T>& done) {
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      throw std::runtime_error("the task did not finish");
    }
    return done.get();
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    auto done = spawn(std::move(task));
    return get(done);
  }

  TempDir tmp;
  Runtime runtime{RuntimeOptions{4, 4}};
  ScriptedResolver resolver;
  CountingClock clock;
  std::shared_ptr<ToolchainService> service;

 private:
  std::filesystem::path m_chain_dir;
};

// A service whose tasks and pool for blocking work run only when the test steps them, all on the
// test's thread, so that a test can put operations in an exact order.
class SteppedService {
 public:
  explicit SteppedService(ScriptedResolver::Make make);

  template <class T>
  std::future<T> spawn(asio::awaitable<T> task) {
    return asio::co_spawn(m_tasks, std::move(task), asio::use_future);
  }
  // Runs what is ready on the tasks' thread, or in the pool.
  void step_tasks();
  void step_pool();
  // Drops the pool with whatever it has not run.
  void drop_pool() { m_pool.reset(); }
  // Steps both until the task has finished.
  template <class T>
  T finish(std::future<T>& done) {
    for (int i = 0; i < 1000 && done.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
         ++i) {
      step_tasks();
      if (m_pool) step_pool();
    }
    return ServiceRig::get(done);
  }

  std::filesystem::path data_home() const { return tmp / "data"; }
  std::filesystem::path chain_file(const std::string& name) const;

  TempDir tmp;
  ScriptedResolver resolver;
  std::shared_ptr<ToolchainService> service;

 private:
  asio::io_context m_tasks;
  std::unique_ptr<asio::io_context> m_pool = std::make_unique<asio::io_context>();
};

}  // namespace halvex_lib::toolchain::test_support
