// Writes the host contract: what the web UI may rely on of the native side, taken from the desktop
// library itself. The commands with their run mode and argument keys come from the command table;
// each event's sample payloads, and a sample of every shape of the command results the UI checks,
// are built by the functions that build what the program sends (the theme library's in a scratch
// data home of the tool's own): samples written for the cases of each builder, and every record
// the program sends in its empty form (see empty_forms); the theme-name rule and the rule for
// addresses the page may open are given as their verdicts on sample texts; the built-in theme
// names come from the embedded table. The UI's contract test and its payload checks read the file.
//
//   host-contract (--output FILE | --check FILE)
//
// --check compares with a committed contract and fails when it is stale.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arbiter/arbiter.hpp"
#include "base/result.hpp"
#include "ble/ble_event.hpp"
#include "ble/discovery.hpp"
#include "commands/command_table.hpp"
#include "commands/config_commands.hpp"
#include "commands/integration_commands.hpp"
#include "commands/state_commands.hpp"
#include "commands/theme_activation.hpp"
#include "commands/theme_commands.hpp"
#include "config/app_config.hpp"
#include "device/payloads.hpp"
#include "fixture_file.hpp"
#include "hook_server/records.hpp"
#include "host_logic/open_url.hpp"
#include "storage/environment.hpp"
#include "theme/builtin.hpp"
#include "theme/load.hpp"
#include "toolchain/model/helpers.hpp"
#include "toolchain/model/status_json.hpp"
#include "toolchain/model/texts.hpp"
#include "toolchain/resolve.hpp"

using halvex_core::Result;

namespace {

namespace commands = halvex_lib::commands;
namespace device = halvex_lib::device;
namespace fs = std::filesystem;
namespace storage = halvex_lib::storage;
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

constexpr std::string_view kAddress = "AA:BB:CC:DD:EE:FF";
constexpr std::string_view kName = "Halvex Light";
constexpr std::uint64_t kSinceMs = 1'700'000'000'000;

// The toolchain commands, each of which returns the toolchain's status.
constexpr std::string_view kStatusCommands[] = {"get_toolchain_status", "set_toolchain_overrides",
                                                "reset_toolchain_overrides", "select_executable"};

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

// Stops the tool when a builder it samples fails: the contract would miss that shape.
template <class T>
T sampled(Result<T, commands::AppError> built, std::string_view what) {
  if (!built) {
    std::cerr << "host-contract: " << what << " failed: " << built.error().message << "\n";
    std::exit(1);
  }
  return *std::move(built);
}

// A data home of the tool's own, for the theme library commands; removed again at the end.
class ScratchHome {
 public:
  ScratchHome() {
    std::string pattern = (fs::temp_directory_path() / "halvex-host-contract-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::cerr << "host-contract: no temporary directory\n";
      std::exit(1);
    }
    m_root = pattern;
  }
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;
  ~ScratchHome() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  storage::Environment environment() const {
    return storage::Environment::fixed({{"HALVEX_HOME", (m_root / "halvex").string()}},
                                       std::nullopt);
  }

 private:
  fs::path m_root;
};

// A theme the user stored, with one scene.
constexpr std::string_view kStoredTheme =
    R"({"theme":{"name":"mine","version":1},"scenes":{"s":{"leds":[{"curve":"CONSTANT",)"
    R"("high":"#3366FF","brightness":60},null,null],"buzzer":null}},)"
    R"("states":{"WORKING":{"scene":"s"}}})";

constexpr std::string_view kCheckedAt = "2025-01-31T08:05:09Z";

toolchain::semver::Version version(std::string_view text) {
  auto parsed = toolchain::semver::parse(text);
  if (!parsed) {
    std::cerr << "host-contract: bad sample version " << text << "\n";
    std::exit(1);
  }
  return *std::move(parsed);
}

// The validated tools of a whole toolchain.
struct FoundTools {
  toolchain::ValidatedNode node{"/usr/bin/node", "processPath", version("22.14.0")};
  toolchain::ValidatedNpm npm{"/usr", "siblingOfNode", "/usr/lib/node_modules/npm/bin/npm-cli.js",
                              std::nullopt, version("10.9.2")};
  toolchain::ValidatedAdapter adapter{"/usr/lib/node_modules/@halvex/adapter/dist/cli.js",
                                      "npmGlobalPrefix", "/usr/bin/halvex-adapter",
                                      version("0.1.8")};
};

// Node.js and npm found and validated, as a check records them.
toolchain::ToolchainStatus node_and_npm_found(const FoundTools& tools) {
  using toolchain::ToolchainState;
  toolchain::ToolchainStatus status;
  status.node = {.state = ToolchainState::Ready,
                 .path = tools.node.path.string(),
                 .version = tools.node.version.to_string(),
                 .source = tools.node.source};
  status.npm = {.state = ToolchainState::Ready,
                .path = tools.npm.cli->string(),
                .version = tools.npm.version.to_string(),
                .source = tools.npm.source};
  status.checked_at = kCheckedAt;
  return status;
}

// Node.js, npm and the adapter found and validated, nothing left to report.
toolchain::ToolchainStatus found_whole() {
  const FoundTools tools;
  auto status = node_and_npm_found(tools);
  status.state = toolchain::ToolchainState::Ready;
  status.summary = toolchain::build_summary(&tools.node, &tools.npm, &tools.adapter);
  status.adapter = {.state = toolchain::ToolchainState::Ready,
                    .path = tools.adapter.script.string(),
                    .launcher_path = tools.adapter.launcher->string(),
                    .version = tools.adapter.version.to_string(),
                    .source = tools.adapter.source};
  return status;
}

// Node.js and npm are fine; the adapter chosen by hand fails its check, which leaves the
// validation's issue (no recovery) and the override's.
toolchain::ToolchainStatus found_issues_left() {
  const FoundTools tools;
  auto status = node_and_npm_found(tools);
  status.state = toolchain::ToolchainState::InvalidOverride;
  status.mode = toolchain::ToolchainMode::Manual;
  status.summary = toolchain::build_summary(&tools.node, &tools.npm, nullptr);
  status.adapter = {.state = toolchain::ToolchainState::InvalidOverride,
                    .path = std::nullopt,
                    .launcher_path = std::nullopt,
                    .version = std::nullopt,
                    .source = std::nullopt,
                    .overridden = true};
  status.issues.push_back({toolchain::IssueCode::AdapterValidationFailed,
                           toolchain::format_text(toolchain::kMsgAdapterValidationFailed,
                                                  "/opt/adapter/dist/cli.js", "退出码 1"),
                           toolchain::ToolKind::Adapter, std::nullopt});
  status.issues.push_back({toolchain::IssueCode::ToolchainOverrideInvalid,
                           std::string(toolchain::kMsgAdapterOverrideInvalid),
                           toolchain::ToolKind::Adapter,
                           std::string(toolchain::kRecoveryOverrideInvalid)});
  return status;
}

// A complete check on a machine where nothing is found: no variables, no home, no directories.
toolchain::ToolchainStatus nothing_found() {
  const toolchain::ResolveEnv bare{{toolchain::HostEnv{}, {}}, {}};
  auto outcome = toolchain::resolve(toolchain::ToolchainDocument{}, std::nullopt, false, bare);
  outcome.status.checked_at = kCheckedAt;
  return outcome.status;
}

// An adapter reply to `doctor`, as the adapter command turns it into a value.
ordered_json doctor_report(std::string_view reply) {
  toolchain::Captured run;
  run.stdout_bytes = reply;
  run.exit_code = 0;
  return sampled(commands::captured_to_value(run), "the doctor reply");
}

// The adapter's report on a healthy installation.
ordered_json adapter_report() {
  return doctor_report(R"({"ok":true,"data":{"version":"0.1.8","checks":[]}})");
}

ordered_json listed(const std::vector<commands::ThemeMeta>& themes) {
  ordered_json list = ordered_json::array();
  for (const auto& meta : themes) list.push_back(meta.to_json());
  return list;
}

ordered_json scanned(const std::vector<halvex_core::ble::BleDeviceInfo>& found) {
  ordered_json list = ordered_json::array();
  for (const auto& info : found) list.push_back(halvex_core::ble::to_json(info));
  return list;
}

// Samples of the results the UI checks before it uses them, by command: one for each shape the
// command's builder gives (a list empty and not, a value present and null).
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
  for (const auto command : {"get_config", "update_config"}) {
    add(command, "defaults", halvex_core::config::AppConfig{}.to_json_value());
    add(command, "remembered light", remembered_config().to_json_value());
  }

  {
    const ScratchHome scratch;
    const auto environment = scratch.environment();
    add("get_themes", "built-in themes", listed(commands::get_themes(environment)));
    const std::string name =
        sampled(commands::import_theme(environment, kStoredTheme), "import_theme");
    add("import_theme", "the stored theme's name", name);
    add("get_themes", "built-in and stored themes", listed(commands::get_themes(environment)));
    add("get_theme", "built-in theme",
        sampled(commands::get_theme(environment, "default"), "get_theme"));
    add("get_theme", "stored theme", sampled(commands::get_theme(environment, name), "get_theme"));
  }
  using commands::ExportThemeResult;
  add("export_theme", "exported",
      ExportThemeResult{ExportThemeResult::Status::Exported, "mine.halvex-theme.json"}.to_json());
  add("export_theme", "cancelled",
      ExportThemeResult{ExportThemeResult::Status::Cancelled, std::nullopt}.to_json());

  add("scan_devices", "nothing found", scanned({}));
  add("scan_devices", "a light, and a peripheral without name or signal strength",
      scanned({{"Brisolt-A1B2", "AA:BB:CC:DD:EE:FF", std::int16_t{-48}, true},
               {std::nullopt, "11:22:33:44:55:66", std::nullopt, false}}));

  const std::pair<std::string_view, toolchain::ToolchainStatus> statuses[] = {
      {"found whole", found_whole()},
      {"found, issues left", found_issues_left()},
      {"nothing found", nothing_found()},
      {"the check failed", toolchain::emergency_status("任务被取消", std::string(kCheckedAt))},
  };
  for (const auto command : kStatusCommands) {
    for (const auto& [sample, status] : statuses) {
      add(command, sample, toolchain::to_ordered_json(status));
    }
  }
  // The upgrade returns the service's status after it, in any of the shapes above.
  for (const auto& [sample, status] : statuses) {
    add("upgrade_adapter", std::string(sample) + ", with the adapter's report",
        commands::upgrade_result(adapter_report(), status));
  }
  add("upgrade_adapter", "found whole, the adapter reported nothing",
      commands::upgrade_result(doctor_report(R"({"ok":true})"), found_whole()));

  add("check_adapter_update", "update available",
      toolchain::to_ordered_json(toolchain::AdapterUpdateInfo{"0.1.2", "0.1.9", true, false}));
  add("check_adapter_update", "up to date",
      toolchain::to_ordered_json(toolchain::AdapterUpdateInfo{"0.1.9", "0.1.9", false, true}));
  return results;
}

// What the program always fills in a record it sends (an address, a version, a time), filled as
// it fills it. Every other member keeps its value-initialised form in the record's empty form.
void fill_always_set(halvex_core::hook_server::ServiceSnapshot& service) {
  service.version = "0.5.6";
  service.port = halvex_core::config::kDefaultPortPreference;
}
void fill_always_set(halvex_core::hook_server::DeviceSnapshot&) {}
void fill_always_set(halvex_core::hook_server::BusinessSnapshot& business) {
  business.state = halvex_core::arbiter::kIdle;
  business.since_ts = kSinceMs;
  business.theme = "default";
}
void fill_always_set(commands::AppStateSnapshot& snapshot) {
  fill_always_set(snapshot.service);
  fill_always_set(snapshot.device);
  fill_always_set(snapshot.business);
  // Always the built-in names, never none.
  snapshot.themes = halvex_core::theme::builtin_theme_names();
  snapshot.active_theme = "default";
}
void fill_always_set(halvex_core::config::AppConfig&) {}
void fill_always_set(halvex_core::config::RememberedDevice& device) {
  device.address = kAddress;
}
void fill_always_set(commands::ThemeMeta& meta) {
  meta.name = "mine";
}
void fill_always_set(commands::ExportThemeResult&) {}
void fill_always_set(halvex_core::ble::BleDeviceInfo& info) {
  info.address = kAddress;
}
void fill_always_set(toolchain::ToolchainStatus& status) {
  status.summary = toolchain::build_summary(nullptr, nullptr, nullptr);
  status.checked_at = kCheckedAt;
}
void fill_always_set(toolchain::ToolStatusEntry&) {}
void fill_always_set(toolchain::AdapterStatusEntry&) {}
void fill_always_set(toolchain::ToolchainIssue& issue) {
  issue.message = "任务被取消";
}
void fill_always_set(toolchain::AdapterUpdateInfo& info) {
  info.current_version = "0.1.9";
  info.target_version = "0.1.9";
}
void fill_always_set(halvex_core::arbiter::BusinessState& state) {
  state.state = halvex_core::arbiter::kIdle;
  state.since_ms = kSinceMs;
}
void fill_always_set(halvex_core::ble::BleEvent::Fault&) {}

// A record in its empty form: value-initialised, so every std::optional member is null, every
// list empty and every status the record's own default; then what the program always fills,
// filled. A member added to a record later is sampled here in its value-initialised form without
// a line of its own; a record added later needs its overload above and its row in empty_forms.
template <class Record>
Record empty_form() {
  Record record{};
  fill_always_set(record);
  return record;
}

// A status in its empty form holding the records it may hold, each in its own empty form.
toolchain::ToolchainStatus status_of_empty_forms() {
  auto status = empty_form<toolchain::ToolchainStatus>();
  status.node = empty_form<toolchain::ToolStatusEntry>();
  status.npm = empty_form<toolchain::ToolStatusEntry>();
  status.adapter = empty_form<toolchain::AdapterStatusEntry>();
  status.issues = {empty_form<toolchain::ToolchainIssue>()};
  return status;
}

halvex_core::config::AppConfig config_of_empty_forms() {
  auto config = empty_form<halvex_core::config::AppConfig>();
  config.remembered_device = empty_form<halvex_core::config::RememberedDevice>();
  return config;
}

// One record in its empty form as its builder writes it, with the commands and events that send
// it that way.
struct EmptyForm {
  std::vector<std::string_view> commands;
  std::vector<std::string_view> events;
  std::string_view sample;
  ordered_json value;
};

// Every record the program sends to the page, in its empty form, through the builder its commands
// and events use; a record held in an optional member or a list of another is sampled present, in
// its own empty form, inside that one's. The event payloads built from plain values (the
// connection, power and theme events) have no record: their samples above give every argument.
std::vector<EmptyForm> empty_forms() {
  const std::vector<std::string_view> status_commands(std::begin(kStatusCommands),
                                                      std::end(kStatusCommands));
  const std::vector<std::string_view> config_commands{"get_config", "update_config"};
  constexpr std::string_view kEmpty = "empty form";
  constexpr std::string_view kHolding = "empty form, the records it holds in theirs";
  return {
      {{"get_app_state"}, {}, kEmpty, empty_form<commands::AppStateSnapshot>().to_json()},
      {config_commands,
       {"config-changed"},
       kEmpty,
       empty_form<halvex_core::config::AppConfig>().to_json_value()},
      {config_commands, {"config-changed"}, kHolding, config_of_empty_forms().to_json_value()},
      {{"get_themes"}, {}, kEmpty, listed({empty_form<commands::ThemeMeta>()})},
      {{"export_theme"}, {}, kEmpty, empty_form<commands::ExportThemeResult>().to_json()},
      {{"scan_devices"}, {}, kEmpty, scanned({empty_form<halvex_core::ble::BleDeviceInfo>()})},
      {status_commands,
       {},
       kEmpty,
       toolchain::to_ordered_json(empty_form<toolchain::ToolchainStatus>())},
      {status_commands, {}, kHolding, toolchain::to_ordered_json(status_of_empty_forms())},
      {{"upgrade_adapter"},
       {},
       kEmpty,
       commands::upgrade_result(adapter_report(), empty_form<toolchain::ToolchainStatus>())},
      {{"upgrade_adapter"},
       {},
       kHolding,
       commands::upgrade_result(adapter_report(), status_of_empty_forms())},
      {{"check_adapter_update"},
       {},
       kEmpty,
       toolchain::to_ordered_json(empty_form<toolchain::AdapterUpdateInfo>())},
      {{},
       {"business-state-changed"},
       kEmpty,
       halvex_core::arbiter::to_json(empty_form<halvex_core::arbiter::BusinessState>())},
      {{},
       {"device-fault"},
       kEmpty,
       device::fault_payload(empty_form<halvex_core::ble::BleEvent::Fault>())},
  };
}

// Appends a sample to the events' or the results' list, unless a sample of the same event or
// command already shows that value: the contract holds each value once.
void add_unless_shown(ordered_json& samples, const std::string& name_key, std::string_view name,
                      const std::string& value_key, std::string_view sample,
                      const ordered_json& value) {
  const bool shown = std::ranges::any_of(samples, [&](const ordered_json& row) {
    return row.at(name_key) == name && row.at(value_key) == value;
  });
  if (!shown) samples.push_back({{name_key, name}, {"sample", sample}, {value_key, value}});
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
  for (const auto prefix : halvex_lib::host_logic::kOpenableUrlPrefixes) prefixes.push_back(prefix);
  ordered_json samples = ordered_json::array();
  for (const auto address : kProbeAddresses) {
    samples.push_back(
        {{"address", address}, {"openable", halvex_lib::host_logic::is_openable_url(address)}});
  }
  return {{"prefixes", std::move(prefixes)}, {"samples", std::move(samples)}};
}

std::string build_contract() {
  ordered_json events = events_json();
  ordered_json results = results_json();
  for (const auto& form : empty_forms()) {
    for (const auto event : form.events) {
      add_unless_shown(events, "name", event, "payload", form.sample, form.value);
    }
    for (const auto command : form.commands) {
      add_unless_shown(results, "command", command, "result", form.sample, form.value);
    }
  }
  const ordered_json contract{
      {"about",
       "Generated by scripts/gen-host-contract from the desktop's command table, payload and "
       "result builders; do not edit."},
      {"commands", commands_json()},
      {"events", std::move(events)},
      {"results", std::move(results)},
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
