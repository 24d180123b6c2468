#include "commands/arguments.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "base/result.hpp"
#include "json/strict_reader.hpp"

namespace halvex_lib::commands {
namespace {

using halvex_core::json::StrictReader;

std::string refusal(const CommandRow& row, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, row.name, reason);
}

// Reads one value as its type, with the strict reader's wording for a value that does not fit
// (without a position: the value stands alone here).
Result<CommandArgs::Value, halvex_core::json::ReadError> read_value(ArgType type,
                                                                    const nlohmann::json& value) {
  if (type == ArgType::AnyValue)
    return CommandArgs::Value(std::in_place_type<nlohmann::json>, value);
  // The tree came from the strict reader, so it is valid UTF-8 and writes without a fault.
  const std::string text = value.dump();
  StrictReader reader(text);
  CommandArgs::Value out;
  switch (type) {
    case ArgType::Text:
      out.emplace<std::string>(reader.read_string());
      break;
    case ArgType::Flag:
      out.emplace<bool>(reader.read_bool());
      break;
    case ArgType::ConfigPatch:
      out.emplace<ConfigPatch>(read_config_patch(reader));
      break;
    case ArgType::ToolchainOverridesPatch:
      out.emplace<ToolchainOverridesPatch>(read_toolchain_overrides_patch(reader));
      break;
    case ArgType::AnyValue:
      break;
  }
  if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

}  // namespace

Result<CommandArgs, ArgumentError> read_arguments(const CommandRow& row,
                                                  std::string_view args_json) {
  CommandArgs args;
  if (row.args.empty()) return args;

  auto root = halvex_core::json::read_document(
      args_json, [](StrictReader& reader) { return reader.read_any(); });
  if (!root) return std::unexpected(refusal(row, row.args.front().key, root.error().message()));

  for (const ArgKey& arg : row.args) {
    const nlohmann::json* given = nullptr;
    if (root->is_object()) {
      if (auto it = root->find(arg.key); it != root->end()) given = &*it;
    }
    if (given == nullptr || (given->is_null() && !arg.required)) {
      if (arg.required) {
        return std::unexpected(refusal(
            row, arg.key, fmt::format("command {} missing required key {}", row.name, arg.key)));
      }
      args.m_values.emplace_back(arg.key, std::monostate{});
      continue;
    }
    auto value = read_value(arg.type, *given);
    if (!value) return std::unexpected(refusal(row, arg.key, value.error().description));
    args.m_values.emplace_back(arg.key, std::move(*value));
  }
  return args;
}

const CommandArgs::Value& CommandArgs::find(std::string_view key) const {
  for (const auto& [name, value] : m_values) {
    if (name == key) return value;
  }
  throw std::logic_error(fmt::format("the command reads no argument `{}`", key));
}

namespace {

template <typename T>
const T* typed(const CommandArgs::Value& value, std::string_view key) {
  if (std::holds_alternative<std::monostate>(value)) return nullptr;
  if (const T* v = std::get_if<T>(&value)) return v;
  throw std::logic_error(fmt::format("argument `{}` asked for as another type", key));
}

template <typename T>
const T& required(const CommandArgs::Value& value, std::string_view key) {
  const T* v = typed<T>(value, key);
  if (v == nullptr) throw std::logic_error(fmt::format("argument `{}` is optional", key));
  return *v;
}

template <typename T>
std::optional<T> optional(const CommandArgs::Value& value, std::string_view key) {
  const T* v = typed<T>(value, key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

}  // namespace

const std::string& CommandArgs::text(std::string_view key) const {
  return required<std::string>(find(key), key);
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  return optional<std::string>(find(key), key);
}

std::optional<bool> CommandArgs::flag(std::string_view key) const {
  return optional<bool>(find(key), key);
}

std::optional<nlohmann::json> CommandArgs::value(std::string_view key) const {
  return optional<nlohmann::json>(find(key), key);
}

const ConfigPatch& CommandArgs::config_patch(std::string_view key) const {
  return required<ConfigPatch>(find(key), key);
}

const ToolchainOverridesPatch& CommandArgs::toolchain_overrides_patch(std::string_view key) const {
  return required<ToolchainOverridesPatch>(find(key), key);
}

}  // namespace halvex_lib::commands
