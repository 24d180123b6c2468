#include "toolchain/node_selection.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "toolchain/discovery/candidate.hpp"
#include "toolchain/model/helpers.hpp"
#include "toolchain/model/texts.hpp"

namespace halvex_lib::toolchain {
NodeValidator node_validator(HostEnv host, ValidationLimits limits) {
  return [host = std::move(host), limits](const std::filesystem::path& node) {
    return validate_node_candidate(host, node, limits);
  };
}

ToolchainIssue issue(IssueCode code, std::string message, ToolKind kind,
                     std::optional<std::string_view> recovery) {
  ToolchainIssue out;
  out.code = code;
  out.message = std::move(message);
  out.tool = kind;
  if (recovery) out.recovery = std::string(*recovery);
  return out;
}

NodePick pick_node(const ToolchainDocument& document, std::vector<ToolchainIssue>& issues,
                   const discovery::DiscoveryEnv& env, const NodeValidator& validate) {
  const auto& home = env.host.home;
  const auto candidates =
      discovery::dedup(discovery::node_candidate_list(document, env), env.host.cwd);
  const bool has_override = document.overrides.node.has_value();

  NodePick pick;
  pick.entry.overridden = has_override;
  if (candidates.empty()) {
    issues.push_back(issue(IssueCode::NodeNotFound, std::string(kMsgNodeNotFoundAnywhere),
                           ToolKind::Node, kRecoveryNodeNotFound));
    pick.state = pick.entry.state = ToolchainState::NodeMissing;
    return pick;
  }

  bool saw_incompatible = false;
  for (const auto& candidate : candidates) {
    const bool is_override = candidate.source == kSourceOverride;
    const std::string shown = sanitize_home(display_path(candidate.path), home);
    const auto version = validate(candidate.path);
    if (version && version->major >= kMinNodeMajor) {
      pick.state = ToolchainState::Ready;
      pick.validated = ValidatedNode{candidate.path, std::string(candidate.source), *version};
      pick.entry = ToolStatusEntry{ToolchainState::Ready, shown, version->to_string(),
                                   std::string(candidate.source), is_override};
      return pick;
    }
    if (version) {
      issues.push_back(issue(IssueCode::NodeIncompatible,
                             format_text(kMsgNodeIncompatible, shown, version->to_string()),
                             ToolKind::Node, kRecoveryNodeIncompatible));
      saw_incompatible = true;
      continue;
    }
    issues.push_back(issue(IssueCode::NodeValidationFailed,
                           format_text(kMsgNodeValidationFailed, shown, version.error().text),
                           ToolKind::Node, std::nullopt));
    if (is_override) break;
  }

  if (has_override && candidates.front().source == kSourceOverride) {
    pick.state = ToolchainState::InvalidOverride;
    issues.push_back(issue(IssueCode::ToolchainOverrideInvalid,
                           std::string(kMsgNodeOverrideInvalid), ToolKind::Node,
                           kRecoveryOverrideInvalid));
  } else if (saw_incompatible) {
    pick.state = ToolchainState::NodeIncompatible;
  } else {
    pick.state = ToolchainState::NodeMissing;
  }
  issues.push_back(issue(IssueCode::NodeNotFound, format_text(kMsgNodeNoneValid, candidates.size()),
                         ToolKind::Node, kRecoveryNodeNotFound));
  pick.entry.state = pick.state;
  return pick;
}

}  // namespace halvex_lib::toolchain
