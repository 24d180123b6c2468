#include "toolchain/validate/output_text.hpp"

#include "toolchain/model/helpers.hpp"
#include "toolchain/unix/text.hpp"

namespace halvex_lib::toolchain {

std::string stderr_summary(const Captured& captured,
                           const std::optional<std::filesystem::path>& home) {
  const std::string text = lossy_utf8(captured.stderr_bytes);
  const std::string_view trimmed = trim_white_space(text);
  const std::string_view kept = first_scalars(trimmed, kStderrSummaryScalars);
  std::string summary(kept);
  if (kept.size() < trimmed.size()) summary += "\u2026";
  return sanitize_home(summary, home);
}

std::optional<semver::Version> parse_version_output(std::string_view text) {
  std::string_view rest = trim_white_space(text);
  while (rest.starts_with('v')) rest.remove_prefix(1);
  rest = trim_white_space(rest);
  auto version = semver::parse(rest);
  if (!version) return std::nullopt;
  return *std::move(version);
}

}  // namespace halvex_lib::toolchain
