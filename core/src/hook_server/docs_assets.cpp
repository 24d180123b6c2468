#include "hook_server/docs_assets.hpp"

#include <algorithm>

namespace halvex_core::hook_server {

std::optional<DocsAsset> find_docs_asset(std::string_view name) {
  if (name.empty()) name = "index.html";
  const auto assets = docs_assets();
  const auto it = std::ranges::find(assets, name, &DocsAsset::name);
  if (it == assets.end()) return std::nullopt;
  return *it;
}

}  // namespace halvex_core::hook_server
