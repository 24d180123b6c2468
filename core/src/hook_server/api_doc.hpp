#pragma once
// The hook API's description of itself: an OpenAPI 3.1 document of the three hook endpoints and
// their records, served at /openapi.json and shown by the docs page under /docs/.

#include <nlohmann/json_fwd.hpp>

namespace halvex_core::hook_server {

// Adds what depends on how the API is served rather than on its records: the one server entry
// (a relative URL, so the page calls whatever port it was loaded from; any earlier servers list
// is replaced) and the bearer security scheme.
struct ApiMetadata {
  static void modify(nlohmann::ordered_json& document);
};

// The complete document, with ApiMetadata applied. Fixed content built from constants.
struct ApiDoc {
  static nlohmann::ordered_json openapi();
};

}  // namespace halvex_core::hook_server
