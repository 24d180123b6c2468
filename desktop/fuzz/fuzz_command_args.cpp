// The argument reader over arbitrary bytes from the page: never crashes, and every call either
// gets its typed arguments or a refusal that names the command and can travel to the page as a
// JSON string.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands/arguments.hpp"
#include "commands/command_table.hpp"
#include "commands/config_patch.hpp"
#include "json/strict_reader.hpp"

namespace {

using namespace halvex_lib::commands;

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto table = command_table();
  const CommandRow& row = table[data[0] % table.size()];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto args = read_arguments(row, text);
  if (args) {
    // Every key the row reads can be asked for as its type.
    for (const ArgKey& arg : row.args) {
      switch (arg.type) {
        case ArgType::Text:
          if (arg.required) {
            require(halvex_core::json::is_valid_utf8(args->text(arg.key)));
          } else {
            (void)args->optional_text(arg.key);
          }
          break;
        case ArgType::Flag:
          (void)args->flag(arg.key);
          break;
        case ArgType::AnyValue:
          (void)args->value(arg.key);
          break;
        case ArgType::ConfigPatch:
          (void)args->config_patch(arg.key);
          break;
        case ArgType::ToolchainOverridesPatch:
          (void)args->toolchain_overrides_patch(arg.key);
          break;
      }
    }
  } else {
    require(!row.args.empty());
    const std::string prefix = "invalid args `";
    const std::string& text = args.error().display();
    require(text.starts_with(prefix));
    require(text.find(std::string("` for command `") + std::string(row.name) + "`: ") !=
            std::string::npos);
    require(halvex_core::json::is_valid_utf8(text));
    (void)nlohmann::ordered_json(text).dump();  // throws (and aborts) on bad UTF-8
  }

  // The patch reader on the raw bytes as well.
  const auto patch = halvex_core::json::read_document(
      text, [](halvex_core::json::StrictReader& r) { return read_config_patch(r); });
  if (!patch) require(!patch.error().description.empty());
  return 0;
}
