#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvex_lib::commands {
namespace {

std::string type_name(ArgType type) {
  switch (type) {
    case ArgType::Text:
      return "text";
    case ArgType::Flag:
      return "flag";
    case ArgType::AnyValue:
      return "any";
    case ArgType::ConfigPatch:
      return "ConfigPatch";
    case ArgType::ToolchainOverridesPatch:
      return "ToolchainOverridesPatch";
  }
  return "?";
}

// One row as "name mode key:type!" (! for a required key).
std::string describe(const CommandRow& row) {
  std::string out = std::string(row.name) + (row.mode == RunMode::Sync ? " sync" : " async");
  for (const auto& arg : row.args) {
    out += " " + std::string(arg.key) + ":" + type_name(arg.type) + (arg.required ? "!" : "");
  }
  return out;
}

TEST(CommandTable, HasTheTwentySevenCommandsWithTheirModesAndKeys) {
  const std::vector<std::string> expected{
      "get_app_state sync",
      "get_config sync",
      "update_config async patch:ConfigPatch!",
      "get_themes sync",
      "get_theme sync name:text!",
      "import_theme sync content:text!",
      "export_theme async name:text!",
      "delete_theme sync name:text!",
      "set_active_theme sync name:text!",
      "scan_devices async",
      "connect_device async address:text!",
      "disconnect_device async",
      "forget_device async",
      "trigger_state sync state:text! meta:any",
      "preview_scene async state:text! theme:text content:text",
      "reset_outputs async",
      "fetch_latest_release async",
      "resolve_update_download_url async downloadUrl:text!",
      "get_toolchain_status async force:flag",
      "set_toolchain_overrides async patch:ToolchainOverridesPatch!",
      "reset_toolchain_overrides async",
      "select_executable async kind:text!",
      "get_integration_status async tool:text!",
      "install_integration async tool:text!",
      "uninstall_integration async tool:text!",
      "check_adapter_update async",
      "upgrade_adapter async targetVersion:text!",
  };
  std::vector<std::string> rows;
  for (const auto& row : command_table()) rows.push_back(describe(row));
  EXPECT_EQ(rows, expected);
}

TEST(CommandTable, FindsExactNamesOnly) {
  for (const auto& row : command_table()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(find_command(row.name), &row);
  }
  for (const char* name : {"Get_config", "GET_CONFIG", "get_config ", " get_config", "get-config",
                           "getConfig", "get_confi", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(find_command(name), nullptr);
  }
  EXPECT_EQ(find_command(std::string_view("get_config\0", 11)), nullptr);
}

}  // namespace
}  // namespace halvex_lib::commands
