#pragma once
// The records the toolchain passes around: the persisted document (what the user chose and what
// the last check selected), the validated tools of one successful check, and the status records
// the commands return. Texts are UTF-8; paths inside status records are display texts already
// masked; paths of validated tools are the file-system paths as found.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolchain/model/tool_kind.hpp"
#include "toolchain/semver.hpp"

namespace halvex_lib::toolchain {

// The paths the user chose by hand; each, when present, an absolute path.
struct ToolchainOverrides {
  std::optional<std::string> node;
  std::optional<std::string> npm;
  std::optional<std::string> adapter;

  [[nodiscard]] const std::optional<std::string>& get(ToolKind kind) const;
  // Replaces the override of that kind (nothing clears it); the other two stay.
  void set(ToolKind kind, std::optional<std::string> path);

  friend bool operator==(const ToolchainOverrides&, const ToolchainOverrides&) = default;
};

struct SelectedTool {
  std::string path;
  std::string version;
  std::string source;

  friend bool operator==(const SelectedTool&, const SelectedTool&) = default;
};

struct SelectedAdapter {
  std::optional<std::string> launcher_path;
  std::string script_path;
  std::string version;
  std::string source;

  friend bool operator==(const SelectedAdapter&, const SelectedAdapter&) = default;
};

// What the last successful check of each tool chose.
struct SelectedToolchain {
  std::optional<SelectedTool> node;
  std::optional<SelectedTool> npm;
  std::optional<SelectedAdapter> adapter;

  friend bool operator==(const SelectedToolchain&, const SelectedToolchain&) = default;
};

// The content of toolchain.json.
struct ToolchainDocument {
  std::uint8_t version = 1;
  ToolchainMode mode = ToolchainMode::Auto;
  ToolchainOverrides overrides;
  SelectedToolchain selected;
  std::optional<std::string> last_resolved_at;

  friend bool operator==(const ToolchainDocument&, const ToolchainDocument&) = default;
};

struct ValidatedNode {
  std::filesystem::path path;  // as discovered, links not resolved
  std::string source;
  semver::Version version;  // major 20 or later

  friend bool operator==(const ValidatedNode&, const ValidatedNode&) = default;
};

// Exactly one of `cli` (npm-cli.js, run with the selected node) and `launcher` (run directly).
struct ValidatedNpm {
  std::filesystem::path prefix;  // npm's global prefix
  std::string source;            // empty as a validator returns it; the resolution sets it
  std::optional<std::filesystem::path> cli;
  std::optional<std::filesystem::path> launcher;
  semver::Version version;
  bool cli_outside_node_tree = false;  // always false in launcher mode

  friend bool operator==(const ValidatedNpm&, const ValidatedNpm&) = default;
};

struct ValidatedAdapter {
  std::filesystem::path script;
  std::string source;
  std::optional<std::filesystem::path> launcher;  // only when it differs from the script
  semver::Version version;                        // always within the supported range

  friend bool operator==(const ValidatedAdapter&, const ValidatedAdapter&) = default;
};

// The tools of one check in which node and npm validated; immutable once built.
struct ResolvedToolchain {
  ValidatedNode node;
  ValidatedNpm npm;
  std::optional<ValidatedAdapter> adapter;

  friend bool operator==(const ResolvedToolchain&, const ResolvedToolchain&) = default;
};

// Shared between the service's cache and the commands that run npm or the adapter.
using SharedResolvedToolchain = std::shared_ptr<const ResolvedToolchain>;

// The toolchain's overall state and the state of each entry (entries use a subset).
enum class ToolchainState {
  Ready,
  StoreInvalid,
  InvalidOverride,
  NodeMissing,
  NodeIncompatible,
  NpmMissing,
  AdapterMissing,
  AdapterIncompatible,
  Checking,
  PermissionDenied,
  Ambiguous,
};

// "ready", "store_invalid", "invalid_override", "node_missing", …, "ambiguous".
[[nodiscard]] std::string_view toolchain_state_name(ToolchainState state);

enum class IssueCode {
  ToolchainStore,
  NodeIncompatible,
  NodeValidationFailed,
  NodeNotFound,
  ToolchainOverrideInvalid,
  NpmNotFound,
  NpmValidationFailed,
  AdapterNotFound,
  AdapterValidationFailed,
  AdapterIncompatible,
  Internal,
};

// "TOOLCHAIN_STORE", "NODE_INCOMPATIBLE", …, "INTERNAL".
[[nodiscard]] std::string_view issue_code_name(IssueCode code);

struct ToolStatusEntry {
  ToolchainState state = ToolchainState::NodeMissing;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::optional<std::string> source;
  bool overridden = false;

  friend bool operator==(const ToolStatusEntry&, const ToolStatusEntry&) = default;
};

struct AdapterStatusEntry {
  ToolchainState state = ToolchainState::AdapterMissing;
  std::optional<std::string> path;  // the entry script
  std::optional<std::string> launcher_path;
  std::optional<std::string> version;
  std::optional<std::string> source;
  bool overridden = false;

  friend bool operator==(const AdapterStatusEntry&, const AdapterStatusEntry&) = default;
};

struct ToolchainIssue {
  IssueCode code = IssueCode::Internal;
  std::string message;
  std::optional<ToolKind> tool;
  std::optional<std::string> recovery;

  friend bool operator==(const ToolchainIssue&, const ToolchainIssue&) = default;
};

struct ToolchainStatus {
  ToolchainState state = ToolchainState::Checking;
  ToolchainMode mode = ToolchainMode::Auto;
  std::string summary;
  std::optional<ToolStatusEntry> node;
  std::optional<ToolStatusEntry> npm;
  std::optional<AdapterStatusEntry> adapter;
  std::vector<ToolchainIssue> issues;
  std::string checked_at;  // UTC, "2025-01-31T08:05:09Z"

  friend bool operator==(const ToolchainStatus&, const ToolchainStatus&) = default;
};

// The result of the adapter update check.
struct AdapterUpdateInfo {
  std::string current_version;
  std::string target_version;
  bool update_available = false;
  bool compatible = false;

  friend bool operator==(const AdapterUpdateInfo&, const AdapterUpdateInfo&) = default;
};

}  // namespace halvex_lib::toolchain
