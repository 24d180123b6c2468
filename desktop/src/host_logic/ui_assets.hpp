#pragma once
// The web UI's files as the window's scheme serves them: the table of embedded, brotli-compressed
// files, and the lookup that answers every request path from it. Every path, however odd, ends at
// a table entry or the entry page, never at a file outside the table.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/text_error.hpp"

namespace halvex_lib::host_logic {

using halvex_core::Result;

// Stored bytes that do not decompress, with the reason.
using DecompressError = halvex_core::base::TextError<struct DecompressArea>;

// One embedded file: its request path ("/index.html", "/assets/index-Cq9G.js") and its bytes,
// compressed with brotli.
struct UiAsset {
  std::string_view path;
  std::string_view bytes;
};

// How a request path found its entry.
enum class LookupRoute {
  Direct,          // the path itself
  HtmlFile,        // the path with ".html"
  DirectoryIndex,  // the path with "/index.html"
  EntryPage,       // none of them: the entry page, so the page's router handles the route
};

struct AssetMatch {
  const UiAsset* asset = nullptr;
  LookupRoute route = LookupRoute::Direct;
};

// Decodes %XX escapes (an escape that is not two hex digits stays as it stands); byte sequences
// that are not UTF-8 become U+FFFD.
std::string percent_decode_path(std::string_view path);

// The entry for a request path: one trailing "/" removed, percent-decoded, "" meaning
// "/index.html", then the path, the path with ".html", with "/index.html", and "/index.html".
// Each fall-back taken is logged at DEBUG. Nothing only when the table has no "/index.html".
std::optional<AssetMatch> lookup_ui_asset(std::span<const UiAsset> table, std::string_view path);

// "text/html", "text/javascript", "text/css", "image/svg+xml" or "application/json" by the file
// name's extension; a name without a known extension is served as "text/html".
std::string_view content_type_for(std::string_view path);

// The decompressed bytes, or why they could not be decompressed.
Result<std::string, DecompressError> brotli_decompress(std::string_view compressed);

}  // namespace halvex_lib::host_logic
