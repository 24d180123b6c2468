// The toolchain.json reader over arbitrary bytes: never crashes, every fallback carries a warning,
// and a document read without one survives being written and read again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "toolchain/store.hpp"
#include "toolchain/unix/text.hpp"

namespace {

using namespace halvex_lib::toolchain;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const StoreLoad load = parse_store_text(text);
  require(load.store_invalid == load.warning.has_value());
  if (load.store_invalid) {
    // Only relative overrides are dropped from a document that is otherwise kept.
    require(load.document.overrides.node.value_or("/").starts_with('/'));
    require(load.document.overrides.npm.value_or("/").starts_with('/'));
    require(load.document.overrides.adapter.value_or("/").starts_with('/'));
    return 0;
  }
  require(load.document.version == 1);
  const auto written = store_text(load.document);
  if (!written) {
    // Only a text that is not UTF-8 cannot be written.
    require(!is_valid_utf8(text) || text.find("\\u") != std::string_view::npos);
    return 0;
  }
  const StoreLoad again = parse_store_text(*written);
  require(!again.store_invalid);
  require(again.document == load.document);
  require(store_text(again.document) == written);
  return 0;
}
