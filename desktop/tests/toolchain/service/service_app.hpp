#pragma once
// The application around a toolchain service under test: the handle with recording ports
// (scripted dialogs) and the program's command table, called as the page calls it.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "commands/command_bodies.hpp"
#include "support/recording_ports.hpp"
#include "support/recording_responder.hpp"
#include "toolchain/service/service_rig.hpp"

namespace halvex_lib::toolchain::test_support {

class ServiceApp {
 public:
  // `store_text`, when given, is written to toolchain.json before the service loads it.
  explicit ServiceApp(ScriptedResolver::Make make,
                      std::optional<std::string> store_text = std::nullopt);
  ~ServiceApp();
  ServiceApp(const ServiceApp&) = delete;
  ServiceApp& operator=(const ServiceApp&) = delete;

  // Dispatches the call and waits for its one answer.
  halvex_lib::test_support::Answer call(std::string_view name, std::string_view args_json = "{}");

  std::filesystem::path data_home() const { return tmp / "data"; }
  std::filesystem::path chain_file(const std::string& name) const;

  TempDir tmp;
  Runtime runtime{RuntimeOptions{2, 2}};
  ScriptedResolver resolver;
  std::shared_ptr<halvex_lib::test_support::ScriptedDialogs> dialogs =
      std::make_shared<halvex_lib::test_support::ScriptedDialogs>();
  std::shared_ptr<ToolchainService> service;
  std::shared_ptr<AppHandle> app;
  commands::CommandBodies bodies;
};

}  // namespace halvex_lib::toolchain::test_support
