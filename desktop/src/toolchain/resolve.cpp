#include "toolchain/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/regular_file.hpp"
#include "toolchain/discovery/candidate.hpp"
#include "toolchain/discovery/cmd_shim.hpp"
#include "toolchain/model/helpers.hpp"
#include "toolchain/model/texts.hpp"
#include "toolchain/node_selection.hpp"
#include "toolchain/store.hpp"
#include "toolchain/unix/paths.hpp"
#include "toolchain/unix/text.hpp"

namespace halvex_lib::toolchain {
namespace {

namespace fs = std::filesystem;

// The path made absolute against `cwd`, its "." components dropped; nothing when it is relative
// and the working directory is unknown.
std::optional<fs::path> absolute_against(const fs::path& path, const std::optional<fs::path>& cwd) {
  if (path.is_absolute()) return path;
  if (!cwd) return std::nullopt;
  fs::path out = *cwd;
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  return out;
}

// The script an adapter candidate stands for: a ".js" path itself, else the path resolved through
// links when that is a ".js", else the script a ".cmd"/".bat" shim names when it exists.
std::optional<fs::path> script_behind(const fs::path& candidate) {
  if (candidate.extension().native() == ".js") return candidate;
  const fs::path resolved = canonical_path(candidate).value_or(candidate);
  const std::string extension = resolved.extension().native();
  if (extension == ".js") return resolved;
  if (extension != ".cmd" && extension != ".bat") return std::nullopt;
  const auto text = halvex_core::base::read_regular_file(resolved, discovery::kCmdShimFileCap);
  const auto dir = parent_of(resolved);
  if (!text || !is_valid_utf8(*text) || !dir) return std::nullopt;
  auto target = discovery::parse_cmd_shim_target(*text, *dir);
  if (!target || !is_existing_file(*target)) return std::nullopt;
  return fs::path(*std::move(target));
}

bool any_issue(const std::vector<ToolchainIssue>& issues, IssueCode code) {
  return std::any_of(issues.begin(), issues.end(),
                     [code](const ToolchainIssue& item) { return item.code == code; });
}

ToolchainState overall_state(bool store_invalid, const NodePick& node, const NpmPick& npm,
                             const AdapterPick& adapter) {
  using enum ToolchainState;
  if (store_invalid) return StoreInvalid;
  if (node.state == InvalidOverride || npm.state == InvalidOverride ||
      adapter.state == InvalidOverride) {
    return InvalidOverride;
  }
  if (node.state == NodeMissing || node.state == NodeIncompatible ||
      node.state == PermissionDenied) {
    return node.state;
  }
  if (npm.state == NpmMissing || npm.state == PermissionDenied) return npm.state;
  if (adapter.state == AdapterMissing || adapter.state == AdapterIncompatible) {
    return adapter.state;
  }
  return Ready;
}

// The selection a chain records, its paths absolute; nothing when one cannot be made absolute.
std::optional<SelectedToolchain> selection_of(const ResolvedToolchain& chain,
                                              const std::optional<fs::path>& cwd) {
  SelectedToolchain selected;
  const auto node = absolute_against(chain.node.path, cwd);
  const auto npm = absolute_against(chain.npm.cli ? *chain.npm.cli : *chain.npm.launcher, cwd);
  if (!node || !npm) return std::nullopt;
  selected.node =
      SelectedTool{display_path(*node), chain.node.version.to_string(), chain.node.source};
  selected.npm = SelectedTool{display_path(*npm), chain.npm.version.to_string(), chain.npm.source};
  if (chain.adapter) {
    const auto script = absolute_against(chain.adapter->script, cwd);
    if (!script) return std::nullopt;
    SelectedAdapter adapter;
    if (chain.adapter->launcher) {
      const auto launcher = absolute_against(*chain.adapter->launcher, cwd);
      if (!launcher) return std::nullopt;
      adapter.launcher_path = display_path(*launcher);
    }
    adapter.script_path = display_path(*script);
    adapter.version = chain.adapter->version.to_string();
    adapter.source = chain.adapter->source;
    selected.adapter = std::move(adapter);
  }
  return selected;
}

class Resolution {
 public:
  Resolution(const ToolchainDocument& document, const ResolveEnv& env)
      : m_document(document), m_env(env) {}

  std::vector<ToolchainIssue>& issues() { return m_issues; }

  NpmPick pick_npm(const ValidatedNode& node) {
    const auto& discovery = m_env.discovery;
    const auto candidates = discovery::dedup(
        discovery::npm_candidate_list(m_document, node.path, discovery), discovery.host.cwd);
    const bool has_override = m_document.overrides.npm.has_value();

    NpmPick pick;
    pick.state = ToolchainState::NpmMissing;
    pick.entry.overridden = has_override;
    if (candidates.empty()) {
      m_issues.push_back(issue(IssueCode::NpmNotFound, std::string(kMsgNpmNotFound), ToolKind::Npm,
                               kRecoveryNpmNotFound));
      pick.entry.state = pick.state;
      return pick;
    }
    for (const auto& candidate : candidates) {
      const bool is_override = candidate.source == kSourceOverride;
      auto npm = validate_npm_candidate(discovery.host, node.path, candidate.path, m_env.limits);
      if (npm) {
        npm->source = std::string(candidate.source);
        pick.state = ToolchainState::Ready;
        pick.entry =
            ToolStatusEntry{ToolchainState::Ready, shown(candidate.path), npm->version.to_string(),
                            std::string(candidate.source), is_override};
        pick.validated = *std::move(npm);
        return pick;
      }
      m_issues.push_back(
          issue(IssueCode::NpmValidationFailed,
                format_text(kMsgNpmValidationFailed, shown(candidate.path), npm.error().text),
                ToolKind::Npm, std::nullopt));
      if (is_override) break;
    }
    if (has_override && candidates.front().source == kSourceOverride) {
      m_issues.push_back(issue(IssueCode::ToolchainOverrideInvalid,
                               std::string(kMsgNpmOverrideInvalid), ToolKind::Npm,
                               kRecoveryOverrideInvalid));
      pick.state = ToolchainState::InvalidOverride;
      pick.entry.overridden = true;
    } else {
      m_issues.push_back(issue(IssueCode::NpmNotFound, std::string(kMsgNpmNoneValid), ToolKind::Npm,
                               kRecoveryNpmNotFound));
    }
    pick.entry.state = pick.state;
    return pick;
  }

  AdapterPick pick_adapter(const ValidatedNode& node, const ValidatedNpm* npm) {
    const auto& discovery = m_env.discovery;
    const auto candidates = discovery::dedup(
        discovery::adapter_candidate_list(m_document, npm, discovery), discovery.host.cwd);
    const bool has_override = m_document.overrides.adapter.has_value();

    AdapterPick pick;
    pick.state = ToolchainState::AdapterMissing;
    pick.entry.overridden = has_override;
    if (candidates.empty()) {
      m_issues.push_back(issue(IssueCode::AdapterNotFound, std::string(kMsgAdapterNotFound),
                               ToolKind::Adapter, kRecoveryAdapterNotFound));
      pick.entry.state = pick.state;
      return pick;
    }
    for (const auto& candidate : candidates) {
      const bool is_override = candidate.source == kSourceOverride;
      const auto script = script_behind(candidate.path);
      if (!script) {
        // Not even an override stops here: the file may be a launcher this platform cannot
        // follow, and another candidate may still work.
        m_issues.push_back(issue(IssueCode::AdapterValidationFailed,
                                 format_text(kMsgAdapterLauncherUnresolved, shown(candidate.path)),
                                 ToolKind::Adapter, std::nullopt));
        continue;
      }
      auto adapter = validate_adapter_script(discovery.host, node.path, *script, m_env.limits);
      if (adapter) {
        ValidatedAdapter chosen;
        chosen.script = *script;
        chosen.source = std::string(candidate.source);
        if (compare_components(candidate.path, *script) != 0) chosen.launcher = candidate.path;
        chosen.version = std::move(adapter->version);
        pick.state = ToolchainState::Ready;
        pick.entry = AdapterStatusEntry{
            ToolchainState::Ready,
            shown(*script),
            chosen.launcher ? std::optional<std::string>(shown(candidate.path)) : std::nullopt,
            chosen.version.to_string(),
            std::string(candidate.source),
            is_override};
        pick.validated = std::move(chosen);
        return pick;
      }
      const Reason& reason = adapter.error();
      const bool out_of_range = reason.kind == ReasonKind::OutOfRange;
      m_issues.push_back(issue(
          out_of_range ? IssueCode::AdapterIncompatible : IssueCode::AdapterValidationFailed,
          format_text(kMsgAdapterValidationFailed, shown(*script), reason.text), ToolKind::Adapter,
          out_of_range ? std::optional(kRecoveryAdapterIncompatible) : std::nullopt));
      if (is_override) break;
    }
    if (has_override && candidates.front().source == kSourceOverride) {
      m_issues.push_back(issue(IssueCode::ToolchainOverrideInvalid,
                               std::string(kMsgAdapterOverrideInvalid), ToolKind::Adapter,
                               kRecoveryOverrideInvalid));
      pick.state = ToolchainState::InvalidOverride;
      pick.entry.overridden = true;
    } else if (any_issue(m_issues, IssueCode::AdapterIncompatible)) {
      m_issues.push_back(issue(IssueCode::AdapterIncompatible,
                               std::string(kMsgAdapterNoneCompatible), ToolKind::Adapter,
                               kRecoveryAdapterNoneCompatible));
      pick.state = ToolchainState::AdapterIncompatible;
    } else {
      m_issues.push_back(issue(IssueCode::AdapterNotFound, std::string(kMsgAdapterNoneValid),
                               ToolKind::Adapter, kRecoveryAdapterNotFound));
    }
    pick.entry.state = pick.state;
    return pick;
  }

  std::string shown(const fs::path& path) const {
    return sanitize_home(display_path(path), m_env.discovery.host.home);
  }

 private:
  const ToolchainDocument& m_document;
  const ResolveEnv& m_env;
  std::vector<ToolchainIssue> m_issues;
};

}  // namespace

ResolveOutcome resolve(const ToolchainDocument& document, const std::optional<std::string>& warning,
                       bool store_invalid, const ResolveEnv& env) {
  Resolution resolution(document, env);
  auto& issues = resolution.issues();
  if (warning) {
    issues.push_back(ToolchainIssue{IssueCode::ToolchainStore, *warning, std::nullopt,
                                    std::string(kRecoveryStore)});
  }

  const NodePick node =
      pick_node(document, issues, env.discovery, node_validator(env.discovery.host, env.limits));
  NpmPick npm;
  AdapterPick adapter;
  if (node.validated) {
    npm = resolution.pick_npm(*node.validated);
    adapter = resolution.pick_adapter(*node.validated, npm.validated ? &*npm.validated : nullptr);
  } else {
    npm.state = npm.entry.state = ToolchainState::NpmMissing;
    npm.entry.overridden = document.overrides.npm.has_value();
    adapter.state = adapter.entry.state = ToolchainState::AdapterMissing;
    adapter.entry.overridden = document.overrides.adapter.has_value();
  }

  ResolveOutcome outcome;
  ToolchainStatus& status = outcome.status;
  status.state = overall_state(store_invalid, node, npm, adapter);
  status.mode = document.mode;
  status.summary = sanitize_home(build_summary(node.validated ? &*node.validated : nullptr,
                                               npm.validated ? &*npm.validated : nullptr,
                                               adapter.validated ? &*adapter.validated : nullptr),
                                 env.discovery.host.home);
  status.node = node.entry;
  status.npm = npm.entry;
  status.adapter = adapter.entry;
  status.issues = std::move(issues);
  status.checked_at = rfc3339_now();

  if (!node.validated || !npm.validated) return outcome;
  auto chain = std::make_shared<ResolvedToolchain>();
  chain->node = *node.validated;
  chain->npm = *npm.validated;
  chain->adapter = adapter.validated;
  outcome.resolved = chain;

  auto selection = selection_of(*chain, env.discovery.host.cwd);
  if (!selection) return outcome;
  if (*selection == document.selected && document.last_resolved_at) return outcome;
  ToolchainDocument next = document;
  next.selected = *std::move(selection);
  next.last_resolved_at = rfc3339_now();
  outcome.document = std::move(next);
  return outcome;
}

ResolveOutcome emergency_outcome(std::string_view failure) {
  ResolveOutcome outcome;
  outcome.status = emergency_status(failure, rfc3339_now());
  return outcome;
}

}  // namespace halvex_lib::toolchain
