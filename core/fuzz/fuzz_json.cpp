// The strict reader over arbitrary bytes: never crashes, and agrees with nlohmann's own parser on
// which texts are JSON, except where it is stricter on purpose (a byte-order mark, a NUL after
// the value, nesting of 128 levels or more).

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "json/strict_reader.hpp"

namespace {

using namespace halvex_core::json;

void require(bool condition) {
  if (!condition) std::abort();
}

std::size_t depth_of(const nlohmann::json& value) {
  std::size_t deepest = 0;
  if (value.is_structured()) {
    for (const auto& child : value) deepest = std::max(deepest, depth_of(child));
    return deepest + 1;
  }
  return 0;
}

constexpr std::array<FieldSchema, 3> kFields{{
    {"name", Presence::Required},
    {"count", Presence::Optional},
    {"items", Presence::Optional},
}};
constexpr RecordSchema kRecord{"Probe", kFields, UnknownKeys::Ignore, RecordForm::ObjectOrArray};

void check_error(const ReadError& error, std::string_view text) {
  require(!error.description.empty());
  require(error.description != "syntax error");
  require(error.line >= 1);
  require(error.column <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto ours = read_document(text, [](StrictReader& r) { return r.read_any(); });
  const auto theirs = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (ours) {
    require(!theirs.is_discarded());
    require(*ours == theirs);
  } else {
    check_error(ours.error(), text);
    require(ours.error().kind == ErrorKind::Syntax);
    if (!theirs.is_discarded()) {
      const bool stricter = (!text.empty() && static_cast<unsigned char>(text[0]) == 0xEF) ||
                            text.find('\0') != std::string_view::npos ||
                            depth_of(theirs) > kMaxNestingDepth;
      require(stricter);
    }
  }

  // The record, map and sequence walkers over the same bytes.
  const auto record = read_document(text, [](StrictReader& r) {
    std::size_t seen = 0;
    for (auto rec = r.record(kRecord); auto field = rec.next();) {
      switch (*field) {
        case 0:
          seen += r.read_string().size();
          break;
        case 1:
          if (!r.take_null()) seen += r.read_unsigned<std::uint16_t>();
          break;
        case 2:
          if (r.take_null()) break;
          for (auto seq = r.sequence(); seq.next();) {
            for (auto map = r.map(); auto key = map.next_key();) seen += key->size();
          }
          break;
      }
    }
    return seen;
  });
  if (!record) check_error(record.error(), text);
  return 0;
}
