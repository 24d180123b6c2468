#include "toolchain/model/helpers.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "toolchain/model/texts.hpp"
#include "toolchain/unix/text.hpp"

namespace halvex_lib::toolchain {

std::string build_summary(const ValidatedNode* node, const ValidatedNpm* npm,
                          const ValidatedAdapter* adapter) {
  const std::string node_part =
      node ? fmt::format(fmt::runtime(kSummaryNodeReady), node->version.to_string())
           : std::string(kSummaryNodeNotReady);
  const std::string npm_part =
      npm ? fmt::format(fmt::runtime(kSummaryNpmReady), npm->version.to_string())
          : std::string(kSummaryNpmNotReady);
  const std::string adapter_part =
      adapter ? fmt::format(fmt::runtime(kSummaryAdapterReady), adapter->version.to_string())
              : std::string(kSummaryAdapterMissing);
  return fmt::format("{}{}{}{}{}", node_part, kSummarySeparator, npm_part, kSummarySeparator,
                     adapter_part);
}

std::string sanitize_home(std::string_view text, const std::optional<std::filesystem::path>& home) {
  if (!home) return std::string(text);
  const std::string& needle = home->native();
  const bool root_only = std::all_of(needle.begin(), needle.end(), [](char c) { return c == '/'; });
  if (needle.empty() || root_only || !is_valid_utf8(needle)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(needle, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append("<HOME>");
    at = found + needle.size();
  }
  out.append(text.substr(at));
  return out;
}

std::string display_path(const std::filesystem::path& path) {
  return display_text(path.native());
}

std::string display_text(std::string_view bytes) {
  return is_valid_utf8(bytes) ? std::string(bytes) : lossy_utf8(bytes);
}

const semver::VersionReq& adapter_compat_req() {
  static const semver::VersionReq req = [] {
    std::string text;
    for (char c : kAdapterCompatRange) {
      if (c == ' ') {
        text += ", ";
      } else {
        text += c;
      }
    }
    auto parsed = semver::parse_requirement(text);
    // The range is a constant of this program; it parses or the build is broken.
    if (!parsed) std::abort();
    return *std::move(parsed);
  }();
  return req;
}

ToolchainStatus emergency_status(std::string_view failure, std::string checked_at) {
  ToolchainStatus status;
  status.state = ToolchainState::Checking;
  status.mode = ToolchainMode::Auto;
  status.summary = fmt::format(fmt::runtime(kEmergencySummary), failure);
  status.issues.push_back(ToolchainIssue{IssueCode::Internal, std::string(failure), std::nullopt,
                                         std::string(kRecoveryInternal)});
  status.checked_at = std::move(checked_at);
  return status;
}

}  // namespace halvex_lib::toolchain
