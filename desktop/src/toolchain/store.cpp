/*
 * Converts between the text of toolchain.json and a ToolchainDocument. Reading runs from `load`
 * through `parse_store_text` into field tables, which pair each key with the code that fills its
 * member; writing runs from `save` through `store_text` to a private file write. The tables and
 * the JSON builders name the same keys separately, so a renamed or added key has to change on both
 * sides. Failures to get at the text become a StoreError, while content that is refused becomes a
 * StoreLoad with a warning and the flag set.
 */
#include "toolchain/store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/regular_file.hpp"
#include "base/result.hpp"
#include "base/try.hpp"
#include "json/record_fields.hpp"
#include "storage/data_home.hpp"
#include "toolchain/model/helpers.hpp"
#include "toolchain/unix/text.hpp"

namespace halvex_lib::toolchain {
namespace {

namespace json = halvex_core::json;
using json::FieldSchema;
using json::member;
using json::Presence;
using json::RecordForm;
using json::RecordSchema;
using json::UnknownKeys;

constexpr auto kOptional = Presence::Optional;
constexpr auto kRequired = Presence::Required;
// Every record of the file is read leniently: keys it does not know are ignored, and the array
// form (the values in field order) is accepted as well.
constexpr json::RecordOptions kLenient{UnknownKeys::Ignore, RecordForm::ObjectOrArray};

// The position is the value `read_enum` yields: kDocumentFields compares it with 1 to recognise
// manual mode, so reordering these would swap the modes.
constexpr std::string_view kModeSpellings[] = {"auto", "manual"};
constexpr json::EnumSchema kModeSchema{"ToolchainMode", kModeSpellings, true};

// Must stay in the order of kToolKinds: `read_overrides` uses a field's position here as the index
// there, and a mismatch would file one tool's path under another.
constexpr FieldSchema kToolFields[] = {
    {"node", kOptional}, {"npm", kOptional}, {"adapter", kOptional}};
constexpr RecordSchema kOverridesSchema{"ToolchainOverrides", kToolFields, UnknownKeys::Ignore,
                                        RecordForm::ObjectOrArray};

ToolchainOverrides read_overrides(json::StrictReader& r) {
  ToolchainOverrides overrides;
  for (auto rec = r.record(kOverridesSchema); auto field = rec.next();) {
    std::optional<std::string> path;
    json::read_value(r, path);
    overrides.set(kToolKinds[*field], std::move(path));
  }
  return overrides;
}

// All three members are required. A selection lacking one of them makes the whole document
// unparsable, overrides included, not just that selection.
constexpr json::FieldReader<SelectedTool> kSelectedToolFields[] = {
    {{"path", kRequired}, member<&SelectedTool::path>},
    {{"version", kRequired}, member<&SelectedTool::version>},
    {{"source", kRequired}, member<&SelectedTool::source>},
};

// In the array form a value is known by its position alone, so moving a row changes how such files
// are read.
constexpr json::FieldReader<SelectedAdapter> kSelectedAdapterFields[] = {
    {{"launcherPath", Presence::OptionalInObject}, member<&SelectedAdapter::launcher_path>},
    {{"scriptPath", kRequired}, member<&SelectedAdapter::script_path>},
    {{"version", kRequired}, member<&SelectedAdapter::version>},
    {{"source", kRequired}, member<&SelectedAdapter::source>},
};

// A selected tool or adapter: null is none.
template <class T, std::size_t N>
std::optional<T> read_selection(json::StrictReader& r, std::string_view name,
                                const json::FieldReader<T> (&fields)[N]) {
  // Has to come before `read_record`, which expects an object or an array; `tool_json` and
  // `adapter_json` write null for a missing selection.
  if (r.take_null()) return std::nullopt;
  return json::read_record(r, name, fields, kLenient);
}

constexpr json::FieldReader<SelectedToolchain> kSelectedFields[] = {
    {{"node", kOptional},
     [](json::StrictReader& r, SelectedToolchain& selected) {
       selected.node = read_selection(r, "SelectedTool", kSelectedToolFields);
     }},
    {{"npm", kOptional},
     [](json::StrictReader& r, SelectedToolchain& selected) {
       selected.npm = read_selection(r, "SelectedTool", kSelectedToolFields);
     }},
    {{"adapter", kOptional},
     [](json::StrictReader& r, SelectedToolchain& selected) {
       selected.adapter = read_selection(r, "SelectedAdapter", kSelectedAdapterFields);
     }},
};

constexpr json::FieldReader<ToolchainDocument> kDocumentFields[] = {
    {{"version", kOptional}, member<&ToolchainDocument::version>},
    {{"mode", kOptional},
     [](json::StrictReader& r, ToolchainDocument& document) {
       // Index 1 is "manual" in kModeSpellings, index 0 is "auto".
       document.mode = r.read_enum(kModeSchema) == 1 ? ToolchainMode::Manual : ToolchainMode::Auto;
     }},
    {{"overrides", kOptional},
     [](json::StrictReader& r, ToolchainDocument& document) {
       document.overrides = read_overrides(r);
     }},
    {{"selected", kOptional},
     [](json::StrictReader& r, ToolchainDocument& document) {
       document.selected = json::read_record(r, "SelectedToolchain", kSelectedFields, kLenient);
     }},
    {{"lastResolvedAt", kOptional}, member<&ToolchainDocument::last_resolved_at>},
};

ToolchainDocument read_toolchain_document(json::StrictReader& r) {
  ToolchainDocument document;
  // Set before the fields are read, so a `version` in the file replaces it. The text {} leaves 0,
  // which differs from kStoreVersion, and `parse_store_text` then falls back to the default
  // document.
  document.version = 0;  // a document without `version` is of version 0
  json::read_record_into(r, "ToolchainDocument", kDocumentFields, document, kLenient);
  return document;
}

StoreLoad fallback(std::string warning) {
  return StoreLoad{ToolchainDocument{}, std::move(warning), true};
}

nlohmann::ordered_json text_or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json tool_json(const std::optional<SelectedTool>& tool) {
  if (!tool) return nullptr;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["path"] = tool->path;
  j["version"] = tool->version;
  j["source"] = tool->source;
  return j;
}

nlohmann::ordered_json adapter_json(const std::optional<SelectedAdapter>& adapter) {
  if (!adapter) return nullptr;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["launcherPath"] = text_or_null(adapter->launcher_path);
  j["scriptPath"] = adapter->script_path;
  j["version"] = adapter->version;
  j["source"] = adapter->source;
  return j;
}

}  // namespace

Result<StoreLoad, StoreError> load(const std::filesystem::path& data_home) {
  const auto path = data_home / kStoreFileName;
  struct stat st {};
  // A failed stat gives the default document with the flag clear, unlike the errors below. As stat
  // follows symbolic links, a dangling link counts as no file too.
  if (::stat(path.c_str(), &st) != 0) return StoreLoad{};
  auto bytes = halvex_core::base::read_regular_file(path, kStoreFileCap);
  if (!bytes) {
    return std::unexpected(fmt::format(fmt::runtime(kStoreReadFailed), bytes.error().message()));
  }
  // Checked ahead of the parser so that bad encoding is reported as a read error and not as a
  // parse warning.
  if (!is_valid_utf8(*bytes)) {
    return std::unexpected(fmt::format(fmt::runtime(kStoreReadFailed), kStoreNotUtf8));
  }
  return parse_store_text(*bytes);
}

StoreLoad parse_store_text(std::string_view text) {
  // A key given twice anywhere makes the file unreadable, inside the values it ignores too.
  auto document =
      json::read_document(text, read_toolchain_document, json::RepeatedKeys::RefusedEverywhere);
  if (!document) {
    return fallback(
        fmt::format(fmt::runtime(kStoreUnparsable), document.error().message_with_path()));
  }
  // Runs after the complete read: a file of another version whose members also have different
  // types is reported as unparsable, not as an unsupported version.
  if (document->version != kStoreVersion) {
    return fallback(
        fmt::format(fmt::runtime(kStoreUnsupportedVersion), document->version, kStoreVersion));
  }
  StoreLoad result{std::move(*document), std::nullopt, false};
  // Unlike the two fallbacks above, this keeps the rest of the document: mode, selections and
  // absolute overrides survive. With node "bin/node" and npm "/usr/bin/npm", node is cleared, npm
  // stays and the flag is set.
  for (ToolKind kind : kToolKinds) {
    const auto& path = result.document.overrides.get(kind);
    if (!path || std::filesystem::path(*path).is_absolute()) continue;
    // The text is built before the override is cleared, because `path` may refer to the very value
    // that `set` empties.
    result.warning = fmt::format(fmt::runtime(kStoreRelativeOverride), tool_kind_name(kind), *path);
    result.store_invalid = true;
    result.document.overrides.set(kind, std::nullopt);
  }
  return result;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of keys in
// the file.
Result<std::string, StoreError> store_text(const ToolchainDocument& document) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["version"] = kStoreVersion;
  j["mode"] = toolchain_mode_name(document.mode);
  nlohmann::ordered_json overrides = nlohmann::ordered_json::object();
  overrides["node"] = text_or_null(document.overrides.node);
  overrides["npm"] = text_or_null(document.overrides.npm);
  overrides["adapter"] = text_or_null(document.overrides.adapter);
  j["overrides"] = std::move(overrides);
  nlohmann::ordered_json selected = nlohmann::ordered_json::object();
  selected["node"] = tool_json(document.selected.node);
  selected["npm"] = tool_json(document.selected.npm);
  selected["adapter"] = adapter_json(document.selected.adapter);
  j["selected"] = std::move(selected);
  j["lastResolvedAt"] = text_or_null(document.last_resolved_at);
  try {
    // `dump` throws on strings that are not valid UTF-8, which a Unix path may be; the catch turns
    // that into an ordinary error.
    return j.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

Result<void, StoreError> save(const std::filesystem::path& data_home,
                              const ToolchainDocument& document) {
  // The text is complete before the file is touched, so a document that cannot be serialised
  // leaves the existing toolchain.json as it was.
  const std::string text = TRY(store_text(document));
  if (auto written = storage::write_private_file(data_home / kStoreFileName, text); !written) {
    return std::unexpected(written.error().display());
  }
  return {};
}

std::string rfc3339_from_unix(std::int64_t seconds) {
  using namespace std::chrono;
  // Has to precede the division: the remainder of a negative count is negative in C++, so -1 would
  // give a second of day of -1.
  if (seconds < 0) seconds = 0;
  // For 1772874300 this gives day 20519, which is 2026-03-07, and second 32700 of that day: 32700
  // / 3600 = 9 hours, 545 % 60 = 5 minutes, 0 seconds.
  const std::int64_t day_count = seconds / 86400;
  const std::int64_t second_of_day = seconds % 86400;
  const year_month_day date{sys_days{days{day_count}}};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  // Fractions of a second are dropped, not rounded, so the stamp does not run ahead of the clock.
  return rfc3339_from_unix(
      std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count());
}

}  // namespace halvex_lib::toolchain
