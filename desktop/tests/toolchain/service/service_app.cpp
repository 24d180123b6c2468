/*
 * Builds a toolchain service over a scripted resolver in a temporary directory, then wraps it in
 * an app handle and the command table so that tests reach it by command name. The store text must
 * be on disk before the service is created. A call blocks its thread until the command has
 * answered.
 */
#include "toolchain/service/service_app.hpp"

#include "commands/dispatch.hpp"
#include "support/test_app.hpp"

namespace halvex_lib::toolchain::test_support {

namespace fs = std::filesystem;

ServiceApp::ServiceApp(ScriptedResolver::Make make, std::optional<std::string> store_text)
    : resolver(std::move(make), tmp / "chain") {
  fs::create_directories(tmp / "chain");
  if (store_text) {
    fs::create_directories(data_home());
    write_file(data_home() / "toolchain.json", *store_text);
  }
  ToolchainServiceOptions options;
  options.blocking = runtime.blocking_executor();
  options.data_home = data_home();
  options.resolver = resolver.resolver();
  service = ToolchainService::create(std::move(options));

  app = halvex_lib::test_support::toolchain_app_handle(runtime, service, data_home(), tmp / "home",
                                                       dialogs);
  bodies = halvex_lib::test_support::program_bodies(app);
}

ServiceApp::~ServiceApp() {
  // Stopping here, before the members are destroyed, keeps tasks off the service and resolver
  // while these go away.
  runtime.stop();
}

halvex_lib::test_support::Answer ServiceApp::call(std::string_view name,
                                                  std::string_view args_json) {
  halvex_lib::test_support::AnswerBox box;
  (void)commands::dispatch_command(bodies, app, name, args_json, box.reply());
  return box.wait();
}

fs::path ServiceApp::chain_file(const std::string& name) const {
  const fs::path path = tmp / "chain" / name;
  if (!fs::exists(path)) write_file(path, "");
  return path;
}

}  // namespace halvex_lib::toolchain::test_support
