#pragma once
// Fixtures of the adapter and integration tests: the fake adapter package (a Node script honouring
// the adapter's command line), the fake npm launcher driven by a scenario file, a package registry
// on loopback, an isolated npm home whose global prefix is a temporary directory, and an
// application whose toolchain service resolves the real machine's Node.js in that isolation.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/runtime.hpp"
#include "commands/command_bodies.hpp"
#include "support/recording_responder.hpp"
#include "support/toolchain_fixtures.hpp"
#include "toolchain/adapter_limits.hpp"
#include "toolchain/service/toolchain_service.hpp"
#include "toolchain/unix/host_env.hpp"

namespace halvex_lib::toolchain::test_support {

// A file of the test support folder (fake_adapter/dist/cli.js, fake_npm, registry_stub.js).
std::filesystem::path support_file(std::string_view name);

// The machine's node (the first on PATH, which must be 20 or later).
std::filesystem::path real_node();

// The lines of a JSON-lines file; none when it does not exist.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path);

// A temporary npm world: home (with .npmrc), global prefix, cache, the fake adapter's state folder
// and a place for scenario files. Nothing of it outlives the object.
class NpmSandbox {
 public:
  // `registry`: the registry address written to .npmrc (none: an address nothing listens on).
  explicit NpmSandbox(std::string registry = "http://127.0.0.1:9/");

  std::filesystem::path home() const { return m_tmp / "home"; }
  std::filesystem::path prefix() const { return m_tmp / "prefix"; }
  std::filesystem::path state() const { return m_tmp / "state"; }
  std::filesystem::path root() const { return m_tmp.path(); }
  std::filesystem::path adapter_dir() const;

  // Rewrites .npmrc: registry, prefix, cache, no retries, no update notifier, audit or fund.
  void write_npmrc(const std::string& registry);

  // The environment the product's children get: PATH with node's folder and /bin, HOME, the fake
  // adapter's state folder, and variables that must not reach any child (NODE_OPTIONS and an npm
  // configuration variable) so that the fakes can tell when one leaked.
  HostEnv host() const;

  // Throws unless the real `npm prefix --global` under `host` names this prefix: no test may let
  // npm install into the machine's own prefix (CI runs as root).
  void guard_prefix(const HostEnv& host) const;

  // `npm pack` of the fake adapter package into `dest`: the tarball's path.
  std::filesystem::path pack_fake_adapter(const HostEnv& host,
                                          const std::filesystem::path& dest) const;

 private:
  TempDir m_tmp;
};

// The fake npm launcher's scenario (see fake_npm for its keys), written to `path`; `log` and
// `prefix` are filled in by the caller.
void write_scenario(const std::filesystem::path& path, const nlohmann::json& scenario);

// The registry stub as a child process on 127.0.0.1 and a free port, serving the versions of the
// versions file (in that order), each made from one packed tarball. Stopped with its process
// group at the end.
class RegistryStub {
 public:
  RegistryStub(const std::filesystem::path& tarball, const std::vector<std::string>& versions,
               const std::filesystem::path& work_dir);
  ~RegistryStub();
  RegistryStub(const RegistryStub&) = delete;
  RegistryStub& operator=(const RegistryStub&) = delete;

  // "http://127.0.0.1:<port>/".
  std::string url() const;
  // Replaces the listed versions (a publish).
  void publish(const std::vector<std::string>& versions);

 private:
  std::filesystem::path m_versions_file;
  pid_t m_pid = -1;
  int m_port = 0;
};

// An application whose toolchain service resolves with the real resolution over `host` (the
// given data home, the given adapter limits), with the program's command table.
class AdapterApp {
 public:
  AdapterApp(HostEnv host, std::filesystem::path data_home, AdapterLimits limits = {});
  ~AdapterApp();
  AdapterApp(const AdapterApp&) = delete;
  AdapterApp& operator=(const AdapterApp&) = delete;

  // Dispatches the call as the page does and waits for its one answer.
  halvex_lib::test_support::Answer call(std::string_view name, std::string_view args_json = "{}");
  // The answer's JSON value (the result, or the AppError object).
  static nlohmann::json value_of(const halvex_lib::test_support::Answer& answer);

  Runtime runtime{RuntimeOptions{2, 4}};
  std::shared_ptr<ToolchainService> service;
  std::shared_ptr<AppHandle> app;
  commands::CommandBodies bodies;
};

}  // namespace halvex_lib::toolchain::test_support
