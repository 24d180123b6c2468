// Writes the host contract: what the web UI may rely on of the native side, taken from the desktop
// library itself. The commands with their run mode and argument keys come from the command table;
// each event's sample payloads, and samples of the command results the UI reads, are built by
// the functions that build what the program sends; the theme-name rule and the rule for addresses
// the page may open are given as their verdicts on sample texts; the built-in theme names come from
// the embedded table. The UI's contract test and its payload checks read the file.
//
//   host-contract (--output FILE | --check FILE)
//
// --check compares with a committed contract and fails when it is stale.

#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "arbiter/arbiter.hpp"
#include "commands/command_table.hpp"
#include "commands/config_commands.hpp"
#include "commands/state_commands.hpp"
#include "commands/theme_activation.hpp"
#include "config/app_config.hpp"
#include "device/payloads.hpp"
#include "fixture_file.hpp"
#include "host_logic/open_url.hpp"
#include "theme/builtin.hpp"
#include "theme/load.hpp"
#include "toolchain/model/status_json.hpp"

namespace {

namespace commands = halvex_lib::commands;
namespace device = halvex_lib::device;
namespace toolchain = halvex_lib::toolchain;
using nlohmann::ordered_json;

constexpr std::string_view kUsage = "usage: host-contract (--output FILE | --check FILE)\n";

// Names on both sides of the rule: lengths at the limit, every allowed kind of character, and the
// characters that would reach into a path.
const std::string kLongestName(64, 'a');
const std::string kTooLongName(65, 'a');
const std::string_view kProbeNames[] = {
    "default",  "my-theme_2", "A",        kLongestName, kTooLongName, "",
    "my theme", "my.theme",   "my/theme", "主题",       "-",          "_",
};

// Addresses of every allowed kind and the ones the rule turns away.
constexpr std::string_view kProbeAddresses[] = {
    "https://nodejs.org/zh-cn/download",
    "http://127.0.0.1:25679/docs/",
    "mailto:someone@example.com",
    "tel:10086",
    "tel:+861012345678",
    "https://",
    "https://a",
    "https://-example.com",
    "HTTPS://example.com",
    "file:///etc/passwd",
    "javascript:alert(1)",
    "ftp://example.com",
    "/relative/path",
    "",
};

struct Options {
  std::string output;
  std::string check;
};

std::optional<Options> parse_options(int argc, char** argv) {
  if (argc != 3) return std::nullopt;
  const std::string_view flag = argv[1];
  if (flag == "--output") return Options{argv[2], {}};
  if (flag == "--check") return Options{{}, argv[2]};
  return std::nullopt;
}

std::string_view arg_type_name(commands::ArgType type) {
  switch (type) {
    case commands::ArgType::Text:
      return "text";
    case commands::ArgType::Flag:
      return "flag";
    case commands::ArgType::AnyValue:
      return "any";
    case commands::ArgType::ConfigPatch:
      return "configPatch";
    case commands::ArgType::ToolchainOverridesPatch:
      return "toolchainOverridesPatch";
  }
  return "unknown";
}

ordered_json commands_json() {
  ordered_json rows = ordered_json::array();
  for (const auto& row : commands::command_table()) {
    ordered_json args = ordered_json::array();
    for (const auto& arg : row.args) {
      args.push_back(
          {{"key", arg.key}, {"type", arg_type_name(arg.type)}, {"required", arg.required}});
    }
    rows.push_back({{"name", row.name},
                    {"mode", row.mode == commands::RunMode::Sync ? "sync" : "async"},
                    {"args", std::move(args)}});
  }
  return rows;
}

halvex_core::config::AppConfig remembered_config() {
  halvex_core::config::AppConfig config;
  config.remembered_device =
      halvex_core::config::RememberedDevice{"AA:BB:CC:DD:EE:FF", "Halvex Light"};
  config.token = "0123456789abcdef";
  config.autostart = true;
  config.badge_orientation = "vertical";
  config.theme_mode = "light";
  return config;
}

// One entry per shape an event's payload takes, in the program's own order of keys: `sample`
// says which emitter (or which case of it) the payload stands for.
ordered_json events_json() {
  ordered_json events = ordered_json::array();
  const auto add = [&](std::string_view name, std::string_view sample, ordered_json payload) {
    events.push_back({{"name", name}, {"sample", sample}, {"payload", std::move(payload)}});
  };
  using halvex_core::arbiter::BusinessState;
  add("business-state-changed", "forwarder",
      halvex_core::arbiter::to_json(BusinessState{"WORKING", "claude-code", "session-1",
                                                  1'700'000'000'000, 1'700'000'030'000}));
  add("business-state-changed", "forwarder, nothing held",
      halvex_core::arbiter::to_json(BusinessState::idle(1'700'000'060'000)));
  add("business-state-changed", "output reset", commands::reset_state_payload());

  constexpr std::string_view kAddress = "AA:BB:CC:DD:EE:FF";
  constexpr std::string_view kName = "Halvex Light";
  add("device-connection-changed", "connected",
      device::connection_payload(true, false, std::nullopt, kAddress, kName));
  add("device-connection-changed", "auto-connect to the remembered light",
      device::connection_payload(false, true, std::nullopt, kAddress, kName));
  add("device-connection-changed", "link lost",
      device::connection_payload(false, true, "link_lost", kAddress, kName));
  add("device-connection-changed", "reconnect failed",
      device::connection_payload(false, false, "reconnect_failed", kAddress, kName));
  add("device-connection-changed", "manual disconnect",
      device::connection_payload(false, false, "manual_disconnect", std::nullopt, std::nullopt));
  add("device-connection-changed", "forgotten",
      device::connection_payload(false, false, "forgotten", std::nullopt, std::nullopt));

  add("device-power-changed", "battery known",
      device::power_payload(std::uint32_t{0x0f}, 1, 0x0003, 3'900, 87, 2));
  add("device-power-changed", "battery unknown",
      device::power_payload(std::nullopt, 0, 0, halvex_core::protocol::kBatteryMvUnknown,
                            halvex_core::protocol::kBatteryPercentUnknown, 0));

  add("device-fault", "fault report",
      device::fault_payload({.source = 2, .code = 17, .context = 513}));

  add("theme-changed", "activation", commands::theme_changed_payload("neon"));

  add("config-changed", "defaults", halvex_core::config::AppConfig{}.to_json_value());
  add("config-changed", "remembered light", remembered_config().to_json_value());

  // The tray's "打开配置" item: the event carries no payload.
  add("open-config", "tray", nullptr);
  return events;
}

// A toolchain found whole, with one issue left, and one where nothing was found.
std::pair<toolchain::ToolchainStatus, toolchain::ToolchainStatus> toolchain_samples() {
  using toolchain::ToolchainState;
  toolchain::ToolchainStatus found;
  found.state = ToolchainState::AdapterIncompatible;
  found.mode = toolchain::ToolchainMode::Manual;
  found.summary = "Node.js 22.14.0 · npm 10.9.2 · Adapter 0.1.2";
  found.node = toolchain::ToolStatusEntry{ToolchainState::Ready, "/usr/bin/node", "22.14.0",
                                          "processPath", false};
  found.npm = toolchain::ToolStatusEntry{ToolchainState::Ready, "/usr/bin/npm", "10.9.2",
                                         "siblingOfNode", false};
  found.adapter = toolchain::AdapterStatusEntry{ToolchainState::AdapterIncompatible,
                                                "/usr/lib/node_modules/@halvex/adapter/dist/cli.js",
                                                "/usr/bin/halvex-adapter",
                                                "0.1.2",
                                                "manual",
                                                true};
  found.issues.push_back({toolchain::IssueCode::AdapterIncompatible, "Adapter 版本不在支持范围内",
                          toolchain::ToolKind::Adapter, "upgradeAdapter"});
  found.checked_at = "2025-01-31T08:05:09Z";
  toolchain::ToolchainStatus missing;
  missing.state = ToolchainState::NodeMissing;
  missing.checked_at = "2025-01-31T08:05:09Z";
  return {std::move(found), std::move(missing)};
}

// Samples of the results the UI checks before it uses them, by command.
ordered_json results_json() {
  ordered_json results = ordered_json::array();
  const auto add = [&](std::string_view command, std::string_view sample, ordered_json result) {
    results.push_back({{"command", command}, {"sample", sample}, {"result", std::move(result)}});
  };
  commands::AppStateSnapshot idle;
  idle.service = {"0.5.6", 25679, true};
  idle.business = {"IDLE", std::nullopt, std::nullopt, 1'700'000'000'000, "default"};
  idle.themes = halvex_core::theme::builtin_theme_names();
  idle.active_theme = "default";
  auto attached = idle;
  attached.device = {
      true, false, "AA:BB:CC:DD:EE:FF", "Halvex Light", "1.2.3", 1, 0x0f, 3'900, 87, 1, 2, 0x0003};
  attached.business = {"WORKING", "claude-code", "session-1", 1'700'000'000'000, "neon"};
  attached.active_theme = "neon";
  add("get_app_state", "no light", idle.to_json());
  add("get_app_state", "light attached", attached.to_json());
  add("get_config", "defaults", halvex_core::config::AppConfig{}.to_json_value());
  add("update_config", "remembered light", remembered_config().to_json_value());
  const auto [found, missing] = toolchain_samples();
  add("get_toolchain_status", "found, one issue", toolchain::to_ordered_json(found));
  add("get_toolchain_status", "nothing found", toolchain::to_ordered_json(missing));
  add("check_adapter_update", "update available",
      toolchain::to_ordered_json(toolchain::AdapterUpdateInfo{"0.1.2", "0.1.9", true, false}));
  return results;
}

ordered_json theme_names_json() {
  ordered_json samples = ordered_json::array();
  for (const auto name : kProbeNames) {
    samples.push_back({{"name", name}, {"valid", halvex_core::theme::is_valid_name(name)}});
  }
  return {{"builtin", halvex_core::theme::builtin_theme_names()}, {"samples", std::move(samples)}};
}

ordered_json addresses_json() {
  ordered_json prefixes = ordered_json::array();
  for (const auto prefix : halvex_lib::host::kOpenableUrlPrefixes) prefixes.push_back(prefix);
  ordered_json samples = ordered_json::array();
  for (const auto address : kProbeAddresses) {
    samples.push_back(
        {{"address", address}, {"openable", halvex_lib::host::is_openable_url(address)}});
  }
  return {{"prefixes", std::move(prefixes)}, {"samples", std::move(samples)}};
}

std::string build_contract() {
  const ordered_json contract{
      {"about",
       "Generated by scripts/gen-host-contract from the desktop's command table, payload and "
       "result builders; do not edit."},
      {"commands", commands_json()},
      {"events", events_json()},
      {"results", results_json()},
      {"themeNames", theme_names_json()},
      {"openableAddresses", addresses_json()}};
  return contract.dump(2, ' ', false) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::cerr << kUsage;
    return 2;
  }
  return halvex_tools::write_or_check("host-contract", "scripts/gen-host-contract", options->output,
                                      options->check, build_contract());
}
