#include "json/strict_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "base/result.hpp"
#include "json/text.hpp"

namespace halvex_core::json {

namespace {

using Event = syntax::Event;
using Kind = syntax::Event::Kind;

std::vector<std::string_view> primary_names(const RecordSchema& schema) {
  std::vector<std::string_view> names;
  names.reserve(schema.fields.size());
  for (const auto& f : schema.fields) names.push_back(f.name);
  return names;
}

std::string join_path(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& segment : path) {
    if (!out.empty()) out += '.';
    out += segment;
  }
  return out;
}

bool is_container_start(Kind kind) {
  return kind == Kind::BeginObject || kind == Kind::BeginArray;
}

}  // namespace

std::string ReadError::message() const {
  return fmt::format("{} at line {} column {}", description, line, column);
}

std::string ReadError::message_with_path() const {
  if (path.empty()) return message();
  return fmt::format("{}: {}", path, message());
}

StrictReader::StrictReader(std::string_view text, RepeatedKeys repeated_keys)
    : m_text(text), m_repeated_keys(repeated_keys) {
  syntax::Scan scan = syntax::scan(text);
  m_events = std::move(scan.events);
  m_strings = std::move(scan.strings);
  if (scan.fault) {
    const auto [line, column] = line_and_column(text, scan.fault->offset);
    m_scan_fault =
        ReadError{ErrorKind::Syntax, std::move(scan.fault->description), {}, line, column};
    m_scan_fault_member_pending = scan.fault->member_pending;
  }
}

const syntax::Event* StrictReader::peek() {
  if (m_error) return nullptr;
  if (m_next < m_events.size()) return &m_events[m_next];
  if (m_scan_fault) {
    m_error = *m_scan_fault;
    const bool drop_member = m_scan_fault_member_pending && !m_path.empty();
    m_error->path =
        join_path(std::vector<std::string>(m_path.begin(), m_path.end() - (drop_member ? 1 : 0)));
  } else {
    fail(ErrorKind::Syntax, "EOF while parsing a value", m_text.size());
  }
  return nullptr;
}

std::string_view StrictReader::text_of(const Event& event) const {
  return std::string_view(m_strings).substr(static_cast<std::size_t>(event.bits), event.length);
}

std::string StrictReader::describe(const Event& event) const {
  switch (event.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return event.bits != 0 ? "boolean `true`" : "boolean `false`";
    case Kind::Unsigned:
      return fmt::format("integer `{}`", event.bits);
    case Kind::Negative:
      return fmt::format("integer `{}`", std::bit_cast<std::int64_t>(event.bits));
    case Kind::Float:
      return fmt::format("floating point `{}`", format_float(std::bit_cast<double>(event.bits)));
    case Kind::String:
    case Kind::Key:
      return "string " + quoted(text_of(event));
    case Kind::BeginArray:
    case Kind::EndArray:
      return "sequence";
    case Kind::BeginObject:
    case Kind::EndObject:
      return "map";
  }
  return "value";
}

void StrictReader::fail(ErrorKind kind, std::string description, std::size_t offset) {
  if (m_error) return;
  const auto [line, column] = line_and_column(m_text, offset);
  m_error = ReadError{kind, std::move(description), join_path(m_path), line, column};
}

void StrictReader::fail_type(const Event& event, std::string_view expected) {
  // A scalar is read before it is judged; an array or object is refused at its opening bracket.
  const std::size_t offset = is_container_start(event.kind) ? event.start : event.end;
  fail(ErrorKind::Data, fmt::format("invalid type: {}, expected {}", describe(event), expected),
       offset);
}

std::string StrictReader::read_string() {
  const Event* e = peek();
  if (e == nullptr) return {};
  if (e->kind != Kind::String) {
    fail_type(*e, "a string");
    return {};
  }
  ++m_next;
  return std::string(text_of(*e));
}

bool StrictReader::read_bool() {
  const Event* e = peek();
  if (e == nullptr) return false;
  if (e->kind != Kind::Bool) {
    fail_type(*e, "a boolean");
    return false;
  }
  ++m_next;
  return e->bits != 0;
}

std::uint64_t StrictReader::read_unsigned_of(std::uint64_t max, std::string_view width) {
  const Event* e = peek();
  if (e == nullptr) return 0;
  switch (e->kind) {
    case Kind::Unsigned:
      if (e->bits > max) {
        fail(ErrorKind::Data,
             fmt::format("invalid value: integer `{}`, expected {}", e->bits, width), e->end);
        return 0;
      }
      ++m_next;
      return e->bits;
    case Kind::Negative:
      fail(ErrorKind::Data,
           fmt::format("invalid value: integer `{}`, expected {}",
                       std::bit_cast<std::int64_t>(e->bits), width),
           e->end);
      return 0;
    default:
      fail_type(*e, width);
      return 0;
  }
}

std::size_t StrictReader::read_enum(const EnumSchema& schema) {
  const auto find = [&](const Event& event) -> std::optional<std::size_t> {
    const std::string_view name = text_of(event);
    for (std::size_t i = 0; i < schema.spellings.size(); ++i) {
      if (schema.spellings[i] == name) return i;
    }
    fail(ErrorKind::Data,
         schema.spellings.empty()
             ? fmt::format("unknown variant `{}`, there are no variants", name)
             : fmt::format("unknown variant `{}`, expected {}", name, one_of(schema.spellings)),
         event.end);
    return std::nullopt;
  };

  const Event* e = peek();
  if (e == nullptr) return 0;
  if (e->kind == Kind::String) {
    const auto index = find(*e);
    if (!index) return 0;
    ++m_next;
    return *index;
  }
  if (e->kind == Kind::BeginObject && schema.accepts_map_form) {
    ++m_next;
    const Event* key = peek();
    if (key == nullptr) return 0;
    if (key->kind != Kind::Key) {
      fail_type(*e, fmt::format("enum {}", schema.name));
      return 0;
    }
    const auto index = find(*key);
    if (!index) return 0;
    ++m_next;
    const Event* value = peek();
    if (value == nullptr) return 0;
    if (value->kind != Kind::Null) {
      fail_type(*value, "unit");
      return 0;
    }
    ++m_next;
    const Event* close = peek();
    if (close == nullptr) return 0;
    if (close->kind != Kind::EndObject) {
      fail(ErrorKind::Syntax, "expected value", syntax::skip_space(m_text, value->end));
      return 0;
    }
    ++m_next;
    return *index;
  }
  fail_type(*e, fmt::format("enum {}", schema.name));
  return 0;
}

nlohmann::json StrictReader::read_value_tree() {
  const Event* e = peek();
  if (e == nullptr) return {};
  ++m_next;
  switch (e->kind) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return e->bits != 0;
    case Kind::Unsigned:
      return e->bits;
    case Kind::Negative:
      return std::bit_cast<std::int64_t>(e->bits);
    case Kind::Float:
      return std::bit_cast<double>(e->bits);
    case Kind::String:
      return std::string(text_of(*e));
    case Kind::BeginObject: {
      auto object = nlohmann::json::object();
      while (const Event* k = peek()) {
        ++m_next;
        if (k->kind == Kind::EndObject) return object;
        std::string key(text_of(*k));
        if (m_repeated_keys == RepeatedKeys::RefusedEverywhere && object.contains(key)) {
          fail(ErrorKind::Data, fmt::format("duplicate field `{}`", key), k->end);
          break;
        }
        m_path.push_back(key);
        auto value = read_value_tree();
        m_path.pop_back();
        if (m_error) break;
        object[key] = std::move(value);
      }
      return {};
    }
    case Kind::BeginArray: {
      auto array = nlohmann::json::array();
      while (true) {
        // The element's index goes on the path before the element is looked at (see peek).
        m_path.push_back(std::to_string(array.size()));
        const Event* k = peek();
        if (k == nullptr || k->kind == Kind::EndArray) {
          m_path.pop_back();
          if (k == nullptr) return {};
          ++m_next;
          return array;
        }
        auto value = read_value_tree();
        m_path.pop_back();
        if (m_error) return {};
        array.push_back(std::move(value));
      }
    }
    case Kind::Key:
    case Kind::EndObject:
    case Kind::EndArray:
      break;
  }
  // The scan only records well-formed structure, so a value never starts with these.
  fail(ErrorKind::Syntax, "expected value", e->start + 1);
  return {};
}

nlohmann::json StrictReader::read_any() {
  return read_value_tree();
}

nlohmann::json StrictReader::read_object() {
  const Event* e = peek();
  if (e == nullptr) return {};
  if (e->kind != Kind::BeginObject) {
    fail_type(*e, "a map");
    return {};
  }
  return read_value_tree();
}

void StrictReader::skip_value() {
  (void)read_value_tree();
}

void StrictReader::skip_unread(std::size_t value_event) {
  if (!m_error && m_next == value_event) skip_value();
}

bool StrictReader::take_distinct_key(std::set<std::string_view>& keys, const Event& key) {
  if (m_repeated_keys != RepeatedKeys::RefusedEverywhere) return true;
  const std::string_view name = text_of(key);
  if (keys.insert(name).second) return true;
  fail(ErrorKind::Data, fmt::format("duplicate field `{}`", name), key.end);
  return false;
}

bool StrictReader::take_null() {
  if (m_error) return false;
  const Event* e = peek();
  if (e == nullptr || e->kind != Kind::Null) return false;
  ++m_next;
  return true;
}

RecordReader StrictReader::record(const RecordSchema& schema) {
  const Event* e = peek();
  if (e == nullptr) return RecordReader(*this, schema, false, false);
  if (e->kind == Kind::BeginObject) {
    ++m_next;
    return RecordReader(*this, schema, true, false);
  }
  if (e->kind == Kind::BeginArray && schema.form == RecordForm::ObjectOrArray) {
    ++m_next;
    return RecordReader(*this, schema, true, true);
  }
  fail_type(*e, fmt::format("struct {}", schema.name));
  return RecordReader(*this, schema, false, false);
}

MapReader StrictReader::map() {
  const Event* e = peek();
  if (e == nullptr) return MapReader(*this, false);
  if (e->kind != Kind::BeginObject) {
    fail_type(*e, "a map");
    return MapReader(*this, false);
  }
  ++m_next;
  return MapReader(*this, true);
}

SequenceReader StrictReader::sequence() {
  const Event* e = peek();
  if (e == nullptr) return SequenceReader(*this, false);
  if (e->kind != Kind::BeginArray) {
    fail_type(*e, "a sequence");
    return SequenceReader(*this, false);
  }
  ++m_next;
  return SequenceReader(*this, true);
}

Result<void, ReadError> StrictReader::finish() {
  // A caller that stopped early leaves values unread; they still have to be well formed.
  while (!m_error && m_next < m_events.size()) skip_value();
  if (!m_error && m_scan_fault) m_error = *m_scan_fault;
  if (m_error) return std::unexpected(*m_error);
  return {};
}

RecordReader::RecordReader(StrictReader& reader, const RecordSchema& schema, bool active,
                           bool array_form)
    : m_reader(&reader),
      m_schema(&schema),
      m_seen(schema.fields.size(), false),
      m_active(active),
      m_array_form(array_form) {}

std::optional<std::size_t> RecordReader::next() {
  if (!m_active) return std::nullopt;
  StrictReader& r = *m_reader;
  if (m_in_value) {
    r.skip_unread(m_value_event);
    r.m_path.pop_back();
    m_in_value = false;
  }
  const auto& fields = m_schema->fields;
  while (true) {
    if (m_array_form) r.m_path.push_back(std::to_string(m_count));
    const Event* e = r.peek();
    if (m_array_form && (e == nullptr || e->kind == Kind::EndArray || m_count >= fields.size())) {
      r.m_path.pop_back();
    }
    if (e == nullptr) break;
    if (m_array_form) {
      if (e->kind == Kind::EndArray) {
        for (std::size_t i = m_count; i < fields.size(); ++i) {
          if (fields[i].presence != Presence::Optional) {
            r.fail(ErrorKind::Data,
                   fmt::format("invalid length {}, expected struct {} with {} elements", m_count,
                               m_schema->name, fields.size()),
                   e->start);
            break;
          }
        }
        if (r.failed()) break;
        ++r.m_next;
        m_active = false;
        return std::nullopt;
      }
      if (m_count >= fields.size()) {
        if (m_schema->extra_elements == ExtraElements::TrailingCharacters) {
          r.fail(ErrorKind::Syntax, "trailing characters", e->start + 1);
          break;
        }
        // The length named is the whole array's, so the rest is walked (and checked) first.
        std::size_t length = m_count;
        while (true) {
          r.m_path.push_back(std::to_string(length));
          const Event* rest = r.peek();
          r.m_path.pop_back();
          if (rest == nullptr) break;
          if (rest->kind == Kind::EndArray) {
            r.fail(ErrorKind::Data,
                   fmt::format("invalid length {}, expected fewer elements in array", length),
                   rest->start);
            break;
          }
          r.m_path.push_back(std::to_string(length));
          r.skip_value();
          r.m_path.pop_back();
          ++length;
        }
        break;
      }
      const std::size_t index = m_count++;
      m_value_event = r.m_next;
      m_in_value = true;
      return index;
    }

    if (e->kind == Kind::EndObject) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!m_seen[i] && fields[i].presence == Presence::Required) {
          r.fail(ErrorKind::Data, fmt::format("missing field `{}`", fields[i].name), e->start);
          break;
        }
      }
      if (r.failed()) break;
      ++r.m_next;
      m_active = false;
      return std::nullopt;
    }

    const std::string_view key = r.text_of(*e);
    ++r.m_next;
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < fields.size() && !index; ++i) {
      if (fields[i].name == key || std::find(fields[i].aliases.begin(), fields[i].aliases.end(),
                                             key) != fields[i].aliases.end()) {
        index = i;
      }
    }
    if (!index) {
      if (m_schema->unknown_keys == UnknownKeys::Refuse) {
        r.fail(ErrorKind::Data,
               fields.empty() ? fmt::format("unknown field `{}`, there are no fields", key)
                              : fmt::format("unknown field `{}`, expected {}", key,
                                            one_of(primary_names(*m_schema))),
               e->end);
        break;
      }
      if (!r.take_distinct_key(m_ignored, *e)) break;
      r.m_path.emplace_back(key);
      r.skip_value();
      r.m_path.pop_back();
      continue;
    }
    if (m_seen[*index]) {
      r.fail(ErrorKind::Data, fmt::format("duplicate field `{}`", fields[*index].name), e->end);
      break;
    }
    m_seen[*index] = true;
    r.m_path.emplace_back(key);
    m_value_event = r.m_next;
    m_in_value = true;
    return index;
  }
  m_active = false;
  return std::nullopt;
}

MapReader::MapReader(StrictReader& reader, bool active) : m_reader(&reader), m_active(active) {}

std::optional<std::string> MapReader::next_key() {
  if (!m_active) return std::nullopt;
  StrictReader& r = *m_reader;
  if (m_in_value) {
    r.skip_unread(m_value_event);
    r.m_path.pop_back();
    m_in_value = false;
  }
  const Event* e = r.peek();
  if (e == nullptr || e->kind == Kind::EndObject) {
    if (e != nullptr) ++r.m_next;
    m_active = false;
    return std::nullopt;
  }
  if (!r.take_distinct_key(m_keys, *e)) {
    m_active = false;
    return std::nullopt;
  }
  std::string key(r.text_of(*e));
  ++r.m_next;
  r.m_path.push_back(key);
  m_value_event = r.m_next;
  m_in_value = true;
  return key;
}

SequenceReader::SequenceReader(StrictReader& reader, bool active)
    : m_reader(&reader), m_active(active) {}

bool SequenceReader::next() {
  if (!m_active) return false;
  StrictReader& r = *m_reader;
  if (m_in_value) {
    r.skip_unread(m_value_event);
    r.m_path.pop_back();
    m_in_value = false;
    ++m_index;
  }
  r.m_path.push_back(std::to_string(m_index));
  const Event* e = r.peek();
  if (e == nullptr || e->kind == Kind::EndArray) {
    r.m_path.pop_back();
    if (e != nullptr) ++r.m_next;
    m_active = false;
    return false;
  }
  m_value_event = r.m_next;
  m_in_value = true;
  return true;
}

}  // namespace halvex_core::json
