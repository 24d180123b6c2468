#include "toolchain/discovery/candidate.hpp"

#include <algorithm>
#include <set>

#include "toolchain/unix/paths.hpp"

namespace halvex_lib::toolchain::discovery {
namespace {

struct ComponentLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return compare_components(a, b) < 0;
  }
};

std::filesystem::path identity_of(const std::filesystem::path& path,
                                  const std::optional<std::filesystem::path>& cwd) {
  std::filesystem::path absolute = path;
  if (path.is_relative() && cwd) absolute = *cwd / path;
  if (auto canonical = canonical_path(absolute)) return *std::move(canonical);
  return absolute;
}

}  // namespace

std::vector<Candidate> dedup(std::vector<Candidate> candidates,
                             const std::optional<std::filesystem::path>& cwd) {
  // Stable by the original position as the last key: libstdc++ 12's std::stable_sort uses a buffer
  // call that clang reports as deprecated.
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const Candidate& a = candidates[i];
    const Candidate& b = candidates[j];
    if (a.priority != b.priority) return a.priority < b.priority;
    if (const auto c = compare_components(a.path, b.path); c != 0) return c < 0;
    return i < j;
  });
  std::set<std::filesystem::path, ComponentLess> seen;
  std::vector<Candidate> kept;
  kept.reserve(candidates.size());
  for (const std::size_t i : order) {
    if (seen.insert(identity_of(candidates[i].path, cwd)).second) {
      kept.push_back(std::move(candidates[i]));
    }
  }
  return kept;
}

}  // namespace halvex_lib::toolchain::discovery
