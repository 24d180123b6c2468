#pragma once
// Choosing the one Node.js the toolchain runs on: the candidates of discovery, validated one at a
// time in their order, the first of major version 20 or later wins. Every refused candidate
// leaves an issue. Versions are never compared between candidates: the order alone decides.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "toolchain/discovery/search.hpp"
#include "toolchain/model/records.hpp"
#include "toolchain/semver.hpp"
#include "toolchain/validate/reason.hpp"
#include "toolchain/validate/validators.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;

// The result of choosing one tool: its state, the validated record when one was chosen, and its
// status entry. The resolution uses the same shape for npm and the adapter.
template <class Validated, class Entry>
struct ToolPick {
  ToolchainState state = ToolchainState::NodeMissing;
  std::optional<Validated> validated;
  Entry entry;

  friend bool operator==(const ToolPick&, const ToolPick&) = default;
};

using NodePick = ToolPick<ValidatedNode, ToolStatusEntry>;
using NpmPick = ToolPick<ValidatedNpm, ToolStatusEntry>;
using AdapterPick = ToolPick<ValidatedAdapter, AdapterStatusEntry>;

// Runs one Node.js candidate and gives its version or why it failed.
using NodeValidator = std::function<Result<semver::Version, Reason>(const std::filesystem::path&)>;

// validate_node_candidate with the host's environment.
[[nodiscard]] NodeValidator node_validator(HostEnv host, ValidationLimits limits = {});

// An issue record; `tool` is the kind's name.
[[nodiscard]] ToolchainIssue issue(IssueCode code, std::string message, ToolKind kind,
                                   std::optional<std::string_view> recovery);

// Chooses the Node.js for `document` among the deduplicated candidates of `env`, appending an
// issue for every refused candidate and for the outcome. A candidate that is too old never stops
// the search; one that fails stops it when it is the override. Paths in the entry and the
// messages show the home directory of `env` as "<HOME>". Never fails.
[[nodiscard]] NodePick pick_node(const ToolchainDocument& document,
                                 std::vector<ToolchainIssue>& issues,
                                 const discovery::DiscoveryEnv& env, const NodeValidator& validate);

}  // namespace halvex_lib::toolchain
