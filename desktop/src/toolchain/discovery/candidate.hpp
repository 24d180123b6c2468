#pragma once
// One place where a tool may be installed, and the order in which a list of them is tried: by
// priority, then by path, each file once.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace halvex_lib::toolchain::discovery {

// Smaller is tried first.
inline constexpr std::uint32_t kPriorityOverride = 0;
inline constexpr std::uint32_t kPriorityPreviousSelected = 10;
inline constexpr std::uint32_t kPriorityVersionManager = 20;
inline constexpr std::uint32_t kPrioritySiblingOfNode = 20;
inline constexpr std::uint32_t kPriorityPrefixScript = 20;
inline constexpr std::uint32_t kPriorityPrefixLauncher = 30;
inline constexpr std::uint32_t kPriorityProcessPath = 30;
inline constexpr std::uint32_t kPriorityCommonDirectory = 40;
inline constexpr std::uint32_t kPriorityInstalledVersion = 50;

struct Candidate {
  // As found: not resolved through links, relative when it came from a relative PATH entry.
  std::filesystem::path path;
  // One of the source texts of the model (kSourceOverride, …); always a static string.
  std::string_view source;
  std::uint32_t priority = 0;

  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// The candidates sorted by priority, then by path (compare_components), stably; of several that
// name one file only the first stays, with its own path and source. A file's identity is its path
// made absolute against `cwd` (unchanged when `cwd` is unknown), then resolved through links; a
// path that cannot be resolved (the file is gone) is its own identity.
[[nodiscard]] std::vector<Candidate> dedup(std::vector<Candidate> candidates,
                                           const std::optional<std::filesystem::path>& cwd);

}  // namespace halvex_lib::toolchain::discovery
