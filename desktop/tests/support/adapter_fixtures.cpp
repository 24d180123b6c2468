#include "support/adapter_fixtures.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "commands/dispatch.hpp"
#include "support/recording_ports.hpp"
#include "support/test_app.hpp"
#include "toolchain/runner.hpp"
#include "toolchain/unix/text.hpp"

extern char** environ;

namespace halvex_lib::toolchain::test_support {

namespace fs = std::filesystem;

namespace {

Captured run_or_throw(const HostEnv& host, const fs::path& program, std::vector<std::string> args) {
  Command command = clean_command(program, host);
  command.args = std::move(args);
  auto run = run_captured(command, std::chrono::seconds(60), kCaptureCap);
  if (!run) throw std::runtime_error("cannot start " + program.native());
  if (run->exit_code != 0) {
    throw std::runtime_error(program.native() + " failed: " + run->stderr_bytes);
  }
  return *std::move(run);
}

}  // namespace

fs::path support_file(std::string_view name) {
  return fs::path(HALVEX_DESKTOP_TEST_SUPPORT_DIR) / name;
}

fs::path real_node() {
  auto node = find_on_path("node");
  if (!node) throw std::runtime_error("no node on PATH");
  return *node;
}

std::vector<nlohmann::json> read_json_lines(const fs::path& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

NpmSandbox::NpmSandbox(std::string registry) {
  fs::create_directories(home());
  fs::create_directories(prefix());
  fs::create_directories(state());
  fs::create_directories(m_tmp / "cache");
  write_npmrc(registry);
}

fs::path NpmSandbox::adapter_dir() const {
  return prefix() / "lib/node_modules/@halvex/adapter";
}

void NpmSandbox::write_npmrc(const std::string& registry) {
  std::ostringstream rc;
  rc << "registry=" << registry << "\n"
     << "prefix=" << prefix().native() << "\n"
     << "cache=" << (m_tmp / "cache").native() << "\n"
     << "fetch-retries=0\nupdate-notifier=false\naudit=false\nfund=false\n";
  write_file(home() / ".npmrc", rc.str());
}

HostEnv NpmSandbox::host() const {
  HostEnv host;
  host.set("PATH", real_node().parent_path().native() + ":/bin");
  host.set("HOME", home().native());
  host.set("HALVEX_FAKE_STATE", state().native());
  host.set("NODE_OPTIONS", "--max-old-space-size=64");
  host.set("npm_config_loglevel", "silent");
  host.home = home();
  host.cwd = root();
  return host;
}

void NpmSandbox::guard_prefix(const HostEnv& host) const {
  const auto npm = find_on_path("npm");
  if (!npm) throw std::runtime_error("no npm on PATH");
  Captured run = run_or_throw(host, *npm, {"prefix", "--global"});
  const std::string said(trim_white_space(run.stdout_bytes));
  if (fs::path(said) != prefix()) {
    throw std::runtime_error("npm's global prefix is " + said + ", not the sandbox's");
  }
}

fs::path NpmSandbox::pack_fake_adapter(const HostEnv& host, const fs::path& dest) const {
  const auto npm = find_on_path("npm");
  if (!npm) throw std::runtime_error("no npm on PATH");
  fs::create_directories(dest);
  Captured run = run_or_throw(host, *npm,
                              {"pack", support_file("fake_adapter").native(), "--pack-destination",
                               dest.native(), "--silent"});
  const std::string name(trim_white_space(run.stdout_bytes));
  return dest / name;
}

void write_scenario(const fs::path& path, const nlohmann::json& scenario) {
  write_file(path, scenario.dump(2));
}

RegistryStub::RegistryStub(const fs::path& tarball, const std::vector<std::string>& versions,
                           const fs::path& work_dir)
    : m_versions_file(work_dir / "registry-versions.json") {
  publish(versions);
  const fs::path port_file = work_dir / "registry-port";
  fs::remove(port_file);
  const std::string node = real_node().native();
  const std::string script = support_file("registry_stub.js").native();
  std::vector<std::string> args{node, script, tarball.native(), m_versions_file.native(),
                                port_file.native()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const int failed = posix_spawn(&m_pid, node.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (failed != 0) throw std::runtime_error("cannot start the registry stub");

  for (int i = 0; i < 1000 && m_port == 0; ++i) {
    if (auto text = read_file(port_file)) {
      m_port = std::stoi(*text);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (m_port == 0) throw std::runtime_error("the registry stub did not start");
}

RegistryStub::~RegistryStub() {
  if (m_pid > 0) {
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
}

std::string RegistryStub::url() const {
  return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

void RegistryStub::publish(const std::vector<std::string>& versions) {
  const fs::path staged = m_versions_file.native() + ".tmp";
  write_file(staged, nlohmann::json(versions).dump());
  fs::rename(staged, m_versions_file);
}

AdapterApp::AdapterApp(HostEnv host, fs::path data_home, AdapterLimits limits) {
  ToolchainServiceOptions options;
  options.blocking = runtime.blocking_executor();
  options.host = host;
  options.data_home = data_home;
  options.adapter_limits = limits;
  service = ToolchainService::create(std::move(options));

  app = halvex_lib::test_support::toolchain_app_handle(runtime, service, data_home,
                                                       host.home.value_or(data_home));
  bodies = halvex_lib::test_support::program_bodies(app);
}

AdapterApp::~AdapterApp() {
  runtime.stop();
}

halvex_lib::test_support::Answer AdapterApp::call(std::string_view name,
                                                  std::string_view args_json) {
  halvex_lib::test_support::AnswerBox box;
  (void)commands::dispatch_command(bodies, app, name, args_json, box.reply());
  return box.wait();
}

nlohmann::json AdapterApp::value_of(const halvex_lib::test_support::Answer& answer) {
  return nlohmann::json::parse(answer.json);
}

}  // namespace halvex_lib::toolchain::test_support
