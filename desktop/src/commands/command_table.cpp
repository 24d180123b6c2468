#include "commands/command_table.hpp"

#include <array>

namespace halvex_lib::commands {
namespace {

constexpr ArgKey kPatch[] = {{"patch", ArgType::ConfigPatch, true}};
constexpr ArgKey kName[] = {{"name", ArgType::Text, true}};
constexpr ArgKey kContent[] = {{"content", ArgType::Text, true}};
constexpr ArgKey kAddress[] = {{"address", ArgType::Text, true}};
constexpr ArgKey kTrigger[] = {{"state", ArgType::Text, true}, {"meta", ArgType::AnyValue, false}};
constexpr ArgKey kPreview[] = {{"state", ArgType::Text, true},
                               {"theme", ArgType::Text, false},
                               {"content", ArgType::Text, false}};
constexpr ArgKey kDownloadUrl[] = {{"downloadUrl", ArgType::Text, true}};
constexpr ArgKey kForce[] = {{"force", ArgType::Flag, false}};
constexpr ArgKey kOverrides[] = {{"patch", ArgType::ToolchainOverridesPatch, true}};
constexpr ArgKey kKind[] = {{"kind", ArgType::Text, true}};
constexpr ArgKey kTool[] = {{"tool", ArgType::Text, true}};
constexpr ArgKey kTargetVersion[] = {{"targetVersion", ArgType::Text, true}};
constexpr std::span<const ArgKey> kNone{};

constexpr auto kSync = RunMode::Sync;
constexpr auto kAsync = RunMode::Async;

constexpr std::array<CommandRow, 27> kTable{{
    {"get_app_state", kSync, kNone},
    {"get_config", kSync, kNone},
    {"update_config", kAsync, kPatch},
    {"get_themes", kSync, kNone},
    {"get_theme", kSync, kName},
    {"import_theme", kSync, kContent},
    {"export_theme", kAsync, kName},
    {"delete_theme", kSync, kName},
    {"set_active_theme", kSync, kName},
    {"scan_devices", kAsync, kNone},
    {"connect_device", kAsync, kAddress},
    {"disconnect_device", kAsync, kNone},
    {"forget_device", kAsync, kNone},
    {"trigger_state", kSync, kTrigger},
    {"preview_scene", kAsync, kPreview},
    {"reset_outputs", kAsync, kNone},
    {"fetch_latest_release", kAsync, kNone},
    {"resolve_update_download_url", kAsync, kDownloadUrl},
    {"get_toolchain_status", kAsync, kForce},
    {"set_toolchain_overrides", kAsync, kOverrides},
    {"reset_toolchain_overrides", kAsync, kNone},
    {"select_executable", kAsync, kKind},
    {"get_integration_status", kAsync, kTool},
    {"install_integration", kAsync, kTool},
    {"uninstall_integration", kAsync, kTool},
    {"check_adapter_update", kAsync, kNone},
    {"upgrade_adapter", kAsync, kTargetVersion},
}};

}  // namespace

std::span<const CommandRow> command_table() {
  return kTable;
}

const CommandRow* find_command(std::string_view name) {
  for (const auto& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace halvex_lib::commands
