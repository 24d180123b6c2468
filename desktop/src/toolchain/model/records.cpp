#include "toolchain/model/records.hpp"

namespace halvex_lib::toolchain {

const std::optional<std::string>& ToolchainOverrides::get(ToolKind kind) const {
  switch (kind) {
    case ToolKind::Npm:
      return npm;
    case ToolKind::Adapter:
      return adapter;
    case ToolKind::Node:
      break;
  }
  return node;
}

void ToolchainOverrides::set(ToolKind kind, std::optional<std::string> path) {
  switch (kind) {
    case ToolKind::Node:
      node = std::move(path);
      return;
    case ToolKind::Npm:
      npm = std::move(path);
      return;
    case ToolKind::Adapter:
      adapter = std::move(path);
      return;
  }
}

std::string_view toolchain_state_name(ToolchainState state) {
  switch (state) {
    case ToolchainState::Ready:
      return "ready";
    case ToolchainState::StoreInvalid:
      return "store_invalid";
    case ToolchainState::InvalidOverride:
      return "invalid_override";
    case ToolchainState::NodeMissing:
      return "node_missing";
    case ToolchainState::NodeIncompatible:
      return "node_incompatible";
    case ToolchainState::NpmMissing:
      return "npm_missing";
    case ToolchainState::AdapterMissing:
      return "adapter_missing";
    case ToolchainState::AdapterIncompatible:
      return "adapter_incompatible";
    case ToolchainState::Checking:
      return "checking";
    case ToolchainState::PermissionDenied:
      return "permission_denied";
    case ToolchainState::Ambiguous:
      return "ambiguous";
  }
  return "checking";
}

std::string_view issue_code_name(IssueCode code) {
  switch (code) {
    case IssueCode::ToolchainStore:
      return "TOOLCHAIN_STORE";
    case IssueCode::NodeIncompatible:
      return "NODE_INCOMPATIBLE";
    case IssueCode::NodeValidationFailed:
      return "NODE_VALIDATION_FAILED";
    case IssueCode::NodeNotFound:
      return "NODE_NOT_FOUND";
    case IssueCode::ToolchainOverrideInvalid:
      return "TOOLCHAIN_OVERRIDE_INVALID";
    case IssueCode::NpmNotFound:
      return "NPM_NOT_FOUND";
    case IssueCode::NpmValidationFailed:
      return "NPM_VALIDATION_FAILED";
    case IssueCode::AdapterNotFound:
      return "ADAPTER_NOT_FOUND";
    case IssueCode::AdapterValidationFailed:
      return "ADAPTER_VALIDATION_FAILED";
    case IssueCode::AdapterIncompatible:
      return "ADAPTER_INCOMPATIBLE";
    case IssueCode::Internal:
      return "INTERNAL";
  }
  return "INTERNAL";
}

}  // namespace halvex_lib::toolchain
