// The strict reader over arbitrary bytes: never crashes, and agrees with nlohmann's own parser on
// which texts are JSON, except where it is stricter on purpose (a byte-order mark, a NUL after
// the value, nesting of 128 levels or more). Told to refuse repeated keys everywhere, it refuses
// exactly the texts in which some object gives a key twice, wherever the reading walks: values
// read whole, keys a record ignores and the values it skips.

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

// Members of every object in the tree; fewer than the keys in the text when a key repeats, since
// the later value replaces the earlier one.
std::size_t members_of(const nlohmann::json& value) {
  std::size_t count = value.is_object() ? value.size() : 0;
  if (value.is_structured()) {
    for (const auto& child : value) count += members_of(child);
  }
  return count;
}

class KeyCounter final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::size_t keys = 0;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override {
    ++keys;
    return true;
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

bool repeats_a_key(std::string_view text, const nlohmann::json& value) {
  KeyCounter counter;
  (void)nlohmann::json::sax_parse(text, &counter);
  return counter.keys > members_of(value);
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

  const auto everywhere = read_document(
      text, [](StrictReader& r) { return r.read_any(); }, RepeatedKeys::RefusedEverywhere);
  if (ours) {
    const bool repeats = repeats_a_key(text, *ours);
    require(everywhere.has_value() == !repeats);
    if (everywhere) require(*everywhere == *ours);
    if (!everywhere) {
      require(everywhere.error().kind == ErrorKind::Data);
      require(everywhere.error().description.starts_with("duplicate field `"));
    }
  } else {
    require(!everywhere);
  }

  // The record, map and sequence walkers over the same bytes.
  const auto read_record = [](StrictReader& r) {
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
  };
  const auto record = read_document(text, read_record);
  if (!record) check_error(record.error(), text);
  const auto record_everywhere = read_document(text, read_record, RepeatedKeys::RefusedEverywhere);
  if (record_everywhere) {
    require(record && *record == *record_everywhere);
  } else {
    check_error(record_everywhere.error(), text);
    if (record && ours) require(repeats_a_key(text, *ours));
  }
  return 0;
}
