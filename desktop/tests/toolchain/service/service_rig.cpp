/*
 * Drives a toolchain service from tests, with outcomes that depend on the number of the resolver
 * call and files that live in a temporary chain directory. The resolver and the clock handed to
 * the service share their state with the test's objects, and a mutex and condition variable carry
 * each counted call to a waiting test. One rig runs the service on a real runtime; the other
 * queues work until a test steps it. For the first, start must come before the service is used,
 * which leaves time to prepare the store.
 */
#include "toolchain/service/service_rig.hpp"

#include "toolchain/store.hpp"

namespace halvex_lib::toolchain::test_support {

namespace fs = std::filesystem;

namespace {

// Bounds the waits on both sides, so that a forgotten release or a call that never comes ends in
// an exception and not in a hung test.
constexpr std::chrono::seconds kHang{60};

ToolchainStatus status_of(ToolchainState state, const ResolveCall& call) {
  ToolchainStatus status;
  status.state = state;
  status.mode = call.document.mode;
  status.checked_at = checked_at_of(call.number);
  return status;
}

}  // namespace

std::string checked_at_of(int number) {
  // Whole seconds apart, so call 1 gives 1'700'000'001 and call 2 gives 1'700'000'002; two
  // statuses that are otherwise equal still differ by this time.
  return rfc3339_from_unix(1'700'000'000 + number);
}

ResolveOutcome missing_outcome(const ResolveCall& call) {
  ResolveOutcome outcome;
  outcome.status = status_of(ToolchainState::NodeMissing, call);
  outcome.status.summary = "Node.js 未就绪 · npm 未就绪 · Adapter 未安装";
  outcome.status.node.emplace().state = ToolchainState::NodeMissing;
  outcome.status.npm.emplace().state = ToolchainState::NpmMissing;
  outcome.status.adapter.emplace().state = ToolchainState::AdapterMissing;
  outcome.status.issues.push_back(ToolchainIssue{
      IssueCode::NodeNotFound, "未在任何已知位置发现 Node.js", ToolKind::Node, std::nullopt});
  return outcome;
}

ResolveOutcome ready_outcome(const ResolveCall& call) {
  ResolveOutcome outcome;
  outcome.status = status_of(ToolchainState::Ready, call);
  outcome.status.summary = "Node.js 22.1.0 · npm 10.2.4 · Adapter 0.1.8";
  outcome.status.node =
      ToolStatusEntry{ToolchainState::Ready, "/n", "22.1.0", "processPath", false};
  outcome.status.npm = ToolStatusEntry{ToolchainState::Ready, "/m", "10.2.4", "processPath", false};
  outcome.status.adapter =
      AdapterStatusEntry{ToolchainState::Ready, "/a", std::nullopt, "0.1.8", "processPath", false};
  auto chain = std::make_shared<ResolvedToolchain>();
  chain->node = ValidatedNode{call.chain_dir / "node", "processPath", *semver::parse("22.1.0")};
  chain->npm.prefix = call.chain_dir / "prefix";
  chain->npm.launcher = call.chain_dir / "npm";
  chain->npm.source = "processPath";
  chain->npm.version = *semver::parse("10.2.4");
  chain->adapter = ValidatedAdapter{call.chain_dir / "cli.js", "processPath",
                                    call.chain_dir / "halvex-adapter", *semver::parse("0.1.8")};
  outcome.resolved = chain;
  return outcome;
}

ResolveOutcome recording_outcome(const ResolveCall& call) {
  ResolveOutcome outcome = ready_outcome(call);
  // A copy, so overrides and mode pass through unchanged; the node selection and the time are what
  // differs from the given document.
  ToolchainDocument next = call.document;
  next.selected.node = SelectedTool{(call.chain_dir / "node").native(), "22.1.0", "processPath"};
  next.last_resolved_at = checked_at_of(call.number);
  outcome.document = std::move(next);
  return outcome;
}

ScriptedResolver::ScriptedResolver(Make make, fs::path chain_dir)
    : m_state(std::make_shared<State>()) {
  m_state->make = std::move(make);
  m_state->chain_dir = std::move(chain_dir);
}

Resolver ScriptedResolver::resolver() const {
  // The closure owns a share of the state, so it stays valid for a service that outlives the
  // ScriptedResolver.
  return [state = m_state](const ToolchainDocument& document,
                           const std::optional<std::string>& warning, bool store_invalid) {
    std::unique_lock lock(state->mutex);
    // Recorded before the hold is looked at, so wait_for_calls returns for a resolution that is
    // still held.
    state->given.push_back(Given{document, warning, store_invalid});
    const int number = static_cast<int>(state->given.size());
    state->changed.notify_all();
    if (!state->changed.wait_for(lock, kHang, [&] { return !state->held; })) {
      throw std::runtime_error("the resolver was held too long");
    }
    // The script runs unlocked, so a slow one blocks neither the accessors nor another resolution.
    lock.unlock();
    return state->make(ResolveCall{document, number, state->chain_dir});
  };
}

void ScriptedResolver::hold() {
  std::lock_guard lock(m_state->mutex);
  m_state->held = true;
}

void ScriptedResolver::release() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->held = false;
  }
  m_state->changed.notify_all();
}

void ScriptedResolver::wait_for_calls(int count) const {
  std::unique_lock lock(m_state->mutex);
  // Counts from the start, not from now: with 3 calls made, waiting for 1 or 3 returns at once,
  // while waiting for 4 blocks.
  if (!m_state->changed.wait_for(
          lock, kHang, [&] { return static_cast<int>(m_state->given.size()) >= count; })) {
    throw std::runtime_error("the resolver was not called");
  }
}

int ScriptedResolver::calls() const {
  std::lock_guard lock(m_state->mutex);
  return static_cast<int>(m_state->given.size());
}

std::vector<ScriptedResolver::Given> ScriptedResolver::given() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->given;
}

std::function<ServiceClock::time_point()> CountingClock::clock() const {
  return [state = m_state] {
    // Read before it is counted: a test that saw the count may rely on the reading being done.
    const ServiceClock::time_point now = ServiceClock::now();
    {
      std::lock_guard lock(state->mutex);
      ++state->calls;
    }
    state->changed.notify_all();
    return now;
  };
}

void CountingClock::wait_for_calls(int count) const {
  std::unique_lock lock(m_state->mutex);
  if (!m_state->changed.wait_for(lock, kHang, [&] { return m_state->calls >= count; })) {
    throw std::runtime_error("the clock was not read");
  }
}

ServiceRig::ServiceRig(ScriptedResolver::Make make)
    : resolver(std::move(make), tmp / "chain"), m_chain_dir(tmp / "chain") {
  fs::create_directories(m_chain_dir);
  // The files ready_outcome points at; they start empty, so a test can change one by writing or
  // touching it.
  for (const char* name : {"node", "npm", "cli.js", "halvex-adapter"}) chain_file(name);
}

ServiceRig::~ServiceRig() {
  runtime.stop();
}

void ServiceRig::start(std::optional<fs::path> data_home) {
  ToolchainServiceOptions options;
  options.blocking = runtime.blocking_executor();
  options.data_home = data_home.value_or(this->data_home());
  options.resolver = resolver.resolver();
  options.clock = clock.clock();
  service = ToolchainService::create(std::move(options));
}

fs::path ServiceRig::chain_file(const std::string& name) const {
  const fs::path path = m_chain_dir / name;
  // An existing file keeps its content and times, so asking for its path again does not change the
  // chain.
  if (!fs::exists(path)) write_file(path, "");
  return path;
}

SteppedService::SteppedService(ScriptedResolver::Make make)
    : resolver(std::move(make), tmp / "chain") {
  fs::create_directories(tmp / "chain");
  ToolchainServiceOptions options;
  // Blocking work piles up here until step_pool runs it or drop_pool destroys it unrun.
  options.blocking = m_pool->get_executor();
  options.data_home = data_home();
  options.resolver = resolver.resolver();
  service = ToolchainService::create(std::move(options));
}

void SteppedService::step_tasks() {
  // An io_context that ran out of work is stopped, and poll would then return without running
  // handlers queued since.
  m_tasks.restart();
  m_tasks.poll();
}

void SteppedService::step_pool() {
  m_pool->restart();
  m_pool->poll();
}

fs::path SteppedService::chain_file(const std::string& name) const {
  const fs::path path = tmp / "chain" / name;
  if (!fs::exists(path)) write_file(path, "");
  return path;
}

}  // namespace halvex_lib::toolchain::test_support
