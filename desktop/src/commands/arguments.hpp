#pragma once
// Reading one call's argument object by its command's keys: the typed values a body gets, or the
// plain-text refusal the page gets before any body runs.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "base/text_error.hpp"
#include "commands/command_table.hpp"
#include "commands/config_patch.hpp"
#include "commands/toolchain_overrides_patch.hpp"

namespace halvex_lib::commands {

using halvex_core::Result;

// Arguments that do not fit the row's record, with the reader's text.
using ArgumentError = halvex_core::base::TextError<struct ArgumentsArea>;

// The arguments of one call, by key. Asking for a key the command does not read, or as another
// type than the table gives it, is a programming error (std::logic_error).
class CommandArgs {
 public:
  using Value = std::variant<std::monostate, std::string, bool, nlohmann::json, ConfigPatch,
                             ToolchainOverridesPatch>;

  CommandArgs() = default;

  // A required text.
  const std::string& text(std::string_view key) const;
  // An optional text; nothing when it was missing or null.
  std::optional<std::string> optional_text(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;
  // Any JSON value; nothing when it was missing or null.
  std::optional<nlohmann::json> value(std::string_view key) const;
  const ConfigPatch& config_patch(std::string_view key) const;
  const ToolchainOverridesPatch& toolchain_overrides_patch(std::string_view key) const;

 private:
  friend Result<CommandArgs, ArgumentError> read_arguments(const CommandRow&, std::string_view);
  const Value& find(std::string_view key) const;

  std::vector<std::pair<std::string_view, Value>> m_values;
};

// Reads the call's argument object (JSON text) by the row's keys, in the row's order; the first
// fault refuses the call with "invalid args `{key}` for command `{name}`: {reason}", where the
// reason is "command {name} missing required key {key}" or the JSON reader's message. A required
// key given null is a type fault; an optional one given null is absent; other keys are ignored,
// and a command without arguments ignores the text altogether. Text that is not JSON at all is
// refused against the row's first key; a value other than an object holds no keys.
[[nodiscard]] Result<CommandArgs, ArgumentError> read_arguments(const CommandRow& row,
                                                                std::string_view args_json);

}  // namespace halvex_lib::commands
