#pragma once
// The strict JSON reader shared by every document the program reads with a fixed shape (theme
// documents, the configuration file, hook requests, the toolchain store). It refuses what a
// lenient reader would let through (unknown or repeated record keys, a byte-order mark, nesting
// 128 levels deep, integers outside their field's width, a second value after the first) and
// describes the first fault in one fixed set of English message forms with its line and column.
//
// Usage: construct a StrictReader over the whole text, read the root value with the typed
// readers below (a record into a struct through json/record_fields.hpp), then call finish();
// read_document does the three. Faults are sticky: after the first one every read returns a
// default value and every iteration ends, so a caller writes straight-line code and checks
// error() (or the result of finish()) once at the end. Nothing read before a fault may be kept.
//
//   auto meta = read_document(text, [](StrictReader& r) {
//     return read_record(r, "ThemeMeta", kThemeMetaFields);
//   });

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "json/syntax.hpp"
#include "json/text.hpp"

namespace halvex_core::json {

// Syntax: the text is not one well-formed JSON value (malformed, truncated, trailing text,
// nesting too deep, a record in array form with too many elements). Data: well-formed JSON that
// does not fit the expected shape (wrong type, missing, unknown or repeated key, integer out of
// range, unknown enumeration spelling, array form too short). The hook API answers the first
// with 400 and the second with 422.
enum class ErrorKind { Syntax, Data };

// The first fault of a reading.
struct ReadError {
  ErrorKind kind = ErrorKind::Syntax;
  // The fault alone, for example "missing field `name`" or "invalid type: null, expected u8".
  std::string description;
  // Where inside the document the fault lies, as the keys and element positions (from 0) leading
  // to the value being read, joined by "."; empty at the root and for faults of a record's own
  // keys (unknown, repeated, missing).
  std::string path;
  // 1-based line, and the column as the number of bytes of that line read when the fault was
  // found (so 0 when it was found at the start of a line).
  std::size_t line = 1;
  std::size_t column = 0;

  // "{description} at line {line} column {column}".
  std::string message() const;
  // message(), preceded by "{path}: " when the path is not empty.
  std::string message_with_path() const;

  friend bool operator==(const ReadError&, const ReadError&) = default;
};

// How a record field may be left out.
enum class Presence {
  Required,          // must be there in both forms
  Optional,          // may be absent from the object, and left off the end of the array form
  OptionalInObject,  // may be absent from the object, but must be there in the array form
};

struct FieldSchema {
  std::string_view name;  // the primary key, used in every message
  Presence presence = Presence::Required;
  // Other spellings read as the same field; giving two spellings of one field is a repeat.
  std::span<const std::string_view> aliases = {};
};

enum class UnknownKeys { Refuse, Ignore };

enum class RecordForm {
  ObjectOnly,     // anything else is "invalid type: …, expected struct {name}"
  ObjectOrArray,  // also an array of the values in field order
};

// How an array form with more elements than the record has fields is refused.
enum class ExtraElements {
  TrailingCharacters,  // a syntax fault "trailing characters" at the first extra element
  InvalidLength,       // a data fault "invalid length {n}, expected fewer elements in array"
};

// Which objects refuse a key given twice. A record's own keys are always checked; a lenient
// reader would let a repeat pass everywhere else (the later value winning), which is what the
// documents that keep free-form values or ignore unknown keys expect. Everywhere extends the check
// to every object of the document: the keys a record ignores, the values it skips, and what is
// read whole (read_any, read_object, map()), for documents where a repeat anywhere is a fault.
enum class RepeatedKeys { RefusedInRecords, RefusedEverywhere };

// A record: a JSON object with a fixed set of keys. Repeated keys are always refused.
struct RecordSchema {
  std::string_view name;  // "ThemeMeta" gives the expectation "struct ThemeMeta"
  std::span<const FieldSchema> fields;
  UnknownKeys unknown_keys = UnknownKeys::Refuse;
  RecordForm form = RecordForm::ObjectOnly;
  ExtraElements extra_elements = ExtraElements::TrailingCharacters;
};

// An enumeration written as one of a fixed set of exact spellings.
struct EnumSchema {
  std::string_view name;  // "Curve" gives the expectation "enum Curve"
  std::span<const std::string_view> spellings;
  // Also accept an object whose only key is a spelling and whose value is null ({"auto": null}).
  bool accepts_map_form = false;
};

class StrictReader;

// Walks one record's fields. next() gives the index (into RecordSchema::fields) of the next field
// present; the caller then reads its value (a field whose value the caller does not read is
// skipped). At the end of the record it checks that every required field was seen. After a fault
// next() gives nothing. Call next() until it gives nothing: the record is only complete then.
class RecordReader {
 public:
  [[nodiscard]] std::optional<std::size_t> next();

 private:
  friend class StrictReader;
  RecordReader(StrictReader& reader, const RecordSchema& schema, bool active, bool array_form);

  StrictReader* m_reader;
  const RecordSchema* m_schema;
  std::vector<bool> m_seen;
  std::set<std::string_view> m_ignored;  // unknown keys skipped, when repeats are refused
  std::size_t m_count = 0;
  std::size_t m_value_event = 0;
  bool m_active;
  bool m_array_form;
  bool m_in_value = false;
};

// Walks the entries of a JSON object read as a map from text keys. A key given twice is passed
// on both times, so that storing each entry in a map lets the later one win, unless the reader
// refuses repeated keys everywhere.
class MapReader {
 public:
  [[nodiscard]] std::optional<std::string> next_key();

 private:
  friend class StrictReader;
  MapReader(StrictReader& reader, bool active);

  StrictReader* m_reader;
  std::set<std::string_view> m_keys;  // the keys passed on, when repeats are refused
  std::size_t m_value_event = 0;
  bool m_active;
  bool m_in_value = false;
};

// Walks the elements of a JSON array. next() is true while an element follows; index() is its
// position from 0.
class SequenceReader {
 public:
  [[nodiscard]] bool next();
  std::size_t index() const { return m_index; }

 private:
  friend class StrictReader;
  SequenceReader(StrictReader& reader, bool active);

  StrictReader* m_reader;
  std::size_t m_index = 0;
  std::size_t m_value_event = 0;
  bool m_active;
  bool m_in_value = false;
};

class StrictReader {
 public:
  // Scans the whole text at once; never throws for any input. A syntax fault found while
  // scanning is reported when reading reaches it, so an earlier data fault is reported first.
  explicit StrictReader(std::string_view text,
                        RepeatedKeys repeated_keys = RepeatedKeys::RefusedInRecords);

  StrictReader(const StrictReader&) = delete;
  StrictReader& operator=(const StrictReader&) = delete;

  // Typed readers: each reads one whole value. On a fault (or after one) they return the type's
  // default value.
  [[nodiscard]] std::string read_string();
  [[nodiscard]] bool read_bool();
  // Integers without fraction or exponent, within T's range (u8, u16, u32, u64).
  template <class T>
  [[nodiscard]] T read_unsigned();
  // The index of the spelling read (into EnumSchema::spellings).
  [[nodiscard]] std::size_t read_enum(const EnumSchema& schema);
  // Any JSON value; an object of any content (anything else is "expected a map").
  [[nodiscard]] nlohmann::json read_any();
  [[nodiscard]] nlohmann::json read_object();
  // Reads the value and drops it (still checked for syntax and depth).
  void skip_value();

  // When the next value is null, consumes it and returns true: how optional values are read
  // (false after a fault).
  [[nodiscard]] bool take_null();

  [[nodiscard]] RecordReader record(const RecordSchema& schema);
  [[nodiscard]] MapReader map();
  [[nodiscard]] SequenceReader sequence();

  // Checks that nothing but white space follows the root value, and returns the first fault.
  [[nodiscard]] Result<void, ReadError> finish();

  bool failed() const { return m_error.has_value(); }
  const std::optional<ReadError>& error() const { return m_error; }

 private:
  using Event = syntax::Event;

  friend class RecordReader;
  friend class MapReader;
  friend class SequenceReader;

  std::uint64_t read_unsigned_of(std::uint64_t max, std::string_view width);
  const Event* peek();  // the next event; nullptr (and a fault) when reading cannot go on
  std::string_view text_of(const Event& event) const;
  std::string describe(const Event& event) const;
  void fail(ErrorKind kind, std::string description, std::size_t offset);
  void fail_type(const Event& event, std::string_view expected);
  nlohmann::json read_value_tree();
  void skip_unread(std::size_t value_event);
  // Records a key of the object being walked; false (and a fault) when it was given before.
  bool take_distinct_key(std::set<std::string_view>& keys, const Event& key);

  std::string_view m_text;
  RepeatedKeys m_repeated_keys;
  std::vector<Event> m_events;
  std::string m_strings;
  std::optional<ReadError> m_scan_fault;  // the syntax fault that ended the scan, if any
  bool m_scan_fault_member_pending = false;
  std::size_t m_next = 0;
  std::optional<ReadError> m_error;
  std::vector<std::string> m_path;
};

template <class T>
T StrictReader::read_unsigned() {
  static_assert(std::is_unsigned_v<T> && !std::is_same_v<T, bool>);
  constexpr std::string_view width = sizeof(T) == 1   ? "u8"
                                     : sizeof(T) == 2 ? "u16"
                                     : sizeof(T) == 4 ? "u32"
                                                      : "u64";
  return static_cast<T>(read_unsigned_of(std::numeric_limits<T>::max(), width));
}

// Reads a whole document: read_root(reader) reads the root value and returns it; the result is
// that value, or the first fault (nothing of a document that fails is returned).
template <class F>
[[nodiscard]] auto read_document(std::string_view text, F&& read_root,
                                 RepeatedKeys repeated_keys = RepeatedKeys::RefusedInRecords)
    -> Result<decltype(read_root(std::declval<StrictReader&>())), ReadError> {
  StrictReader reader(text, repeated_keys);
  auto value = read_root(reader);
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return value;
}

}  // namespace halvex_core::json
