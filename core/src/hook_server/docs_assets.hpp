#pragma once
// The files of the API docs page, embedded in the program at build time (core/embedded.cmake):
// the Swagger UI distribution plus our own page and initializer, served under /docs/.

#include <optional>
#include <span>
#include <string_view>

namespace halvex_core::hook_server {

struct DocsAsset {
  std::string_view name;  // path below /docs/, e.g. "swagger-ui.css"
  std::string_view content_type;
  std::string_view bytes;
};

// Every embedded file; defined in the generated table.
std::span<const DocsAsset> docs_assets();

// The file for a path below /docs/; the empty path is the page itself ("index.html").
[[nodiscard]] std::optional<DocsAsset> find_docs_asset(std::string_view name);

}  // namespace halvex_core::hook_server
