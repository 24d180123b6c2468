#pragma once
// The 27 commands the page can call: their exact names, where each runs, and the argument keys
// each reads with their types, in reading order.

#include <span>
#include <string_view>

namespace halvex_lib::commands {

// Sync: the body runs on the main thread inside the dispatch. Async: the call becomes a new task.
enum class RunMode { Sync, Async };

enum class ArgType {
  Text,
  Flag,                     // true or false
  AnyValue,                 // any JSON value
  ConfigPatch,              // commands::ConfigPatch
  ToolchainOverridesPatch,  // commands::ToolchainOverridesPatch
};

struct ArgKey {
  std::string_view key;  // camelCase, as the page sends it
  ArgType type;
  bool required;
};

struct CommandRow {
  std::string_view name;
  RunMode mode;
  std::span<const ArgKey> args;
};

// Every row, in the table's order.
std::span<const CommandRow> command_table();

// The row whose name equals `name` exactly (case-sensitive, whole text).
const CommandRow* find_command(std::string_view name);

}  // namespace halvex_lib::commands
