#pragma once
// Reading a record into a struct by a table of named fields: each row gives a field's schema and
// how its value lands in the struct, so the field's name and its reading stay side by side.
//
//   constexpr json::FieldReader<ThemeMeta> kMetaFields[] = {
//       {{"name", Presence::Required}, json::member<&ThemeMeta::name>},
//       {{"version", Presence::Required}, json::member<&ThemeMeta::version>},
//   };
//   ThemeMeta meta = json::read_record(reader, "ThemeMeta", kMetaFields);

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/strict_reader.hpp"

namespace halvex_core::json {

// One field of a record read into a T.
template <class T>
struct FieldReader {
  FieldSchema schema;
  void (*read)(StrictReader& reader, T& into);
};

// Reads one value by the type it lands in: text, a boolean, an unsigned integer within its
// type's range, or an optional one of these (null or absent: nothing).
inline void read_value(StrictReader& reader, std::string& into) {
  into = reader.read_string();
}

inline void read_value(StrictReader& reader, bool& into) {
  into = reader.read_bool();
}

template <class U>
requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>) void read_value(StrictReader& reader,
                                                                            U& into) {
  into = reader.read_unsigned<U>();
}

template <class U>
void read_value(StrictReader& reader, std::optional<U>& into) {
  if (reader.take_null()) {
    into.reset();
    return;
  }
  U value{};
  read_value(reader, value);
  into = std::move(value);
}

namespace detail {

template <class>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
  using Class = C;
};

}  // namespace detail

// The reader of a row whose value lands in the member as read_value reads it.
template <auto field>
void member(StrictReader& reader, typename detail::MemberOf<decltype(field)>::Class& into) {
  read_value(reader, into.*field);
}

// How a record is read besides its fields: whether unknown keys are ignored, whether its array
// form is accepted, and how extra elements of that form are refused.
struct RecordOptions {
  UnknownKeys unknown_keys = UnknownKeys::Refuse;
  RecordForm form = RecordForm::ObjectOnly;
  ExtraElements extra_elements = ExtraElements::TrailingCharacters;
};

// Reads one record into `into`: the fields that are there overwrite its members, the absent ones
// keep what it held. A field whose member is optional reads null as absent. The rows are in the
// record's field order, which is also the order of its array form.
template <class T, std::size_t N>
void read_record_into(StrictReader& reader, std::string_view name,
                      const FieldReader<T> (&fields)[N], T& into, RecordOptions options = {}) {
  std::array<FieldSchema, N> schemas;
  for (std::size_t i = 0; i < N; ++i) schemas[i] = fields[i].schema;
  const RecordSchema schema{name, schemas, options.unknown_keys, options.form,
                            options.extra_elements};
  for (auto record = reader.record(schema); auto index = record.next();) {
    fields[*index].read(reader, into);
  }
}

// Reads one record into a new T (fields that are absent keep T's defaults).
template <class T, std::size_t N>
[[nodiscard]] T read_record(StrictReader& reader, std::string_view name,
                            const FieldReader<T> (&fields)[N], RecordOptions options) {
  T value{};
  read_record_into(reader, name, fields, value, options);
  return value;
}

template <class T, std::size_t N>
[[nodiscard]] T read_record(StrictReader& reader, std::string_view name,
                            const FieldReader<T> (&fields)[N],
                            UnknownKeys unknown_keys = UnknownKeys::Refuse,
                            RecordForm form = RecordForm::ObjectOnly) {
  return read_record(reader, name, fields, RecordOptions{unknown_keys, form});
}

}  // namespace halvex_core::json
