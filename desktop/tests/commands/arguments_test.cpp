#include "commands/arguments.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace halvex_lib::commands {
namespace {

template <typename T>
std::string shown(const std::optional<T>& value) {
  if (!value) return "-";
  if constexpr (std::is_same_v<T, bool>) {
    return *value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "'" + *value + "'";
  } else {
    return fmt::format("{}", *value);
  }
}

// "ok key=value …" with every key the command reads, or the refusal text.
std::string read(std::string_view command, std::string_view args_json) {
  const CommandRow* row = find_command(command);
  if (row == nullptr) return "no such command";
  const auto args = read_arguments(*row, args_json);
  if (!args) return args.error().display();
  std::string out = "ok";
  for (const ArgKey& arg : row->args) {
    out += fmt::format(" {}=", arg.key);
    switch (arg.type) {
      case ArgType::Text:
        out += arg.required ? shown(std::optional(args->text(arg.key)))
                            : shown(args->optional_text(arg.key));
        break;
      case ArgType::Flag:
        out += shown(args->flag(arg.key));
        break;
      case ArgType::AnyValue: {
        const auto value = args->value(arg.key);
        out += value ? value->dump() : "-";
        break;
      }
      case ArgType::ConfigPatch: {
        const ConfigPatch& p = args->config_patch(arg.key);
        out +=
            fmt::format("{{{} {} {} {} {}}}", shown(p.token), shown(p.autostart),
                        shown(p.badge_orientation), shown(p.theme_mode), shown(p.port_preference));
        break;
      }
      case ArgType::ToolchainOverridesPatch: {
        const ToolchainOverridesPatch& p = args->toolchain_overrides_patch(arg.key);
        out += fmt::format("{{{} {} {}}}", shown(p.node), shown(p.npm), shown(p.adapter));
        break;
      }
    }
  }
  return out;
}

struct Case {
  const char* name;
  std::string command;
  std::string args;
  std::string expected;
};

void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read(c.command, c.args), c.expected);
  }
}

TEST(Arguments, ReadsKeysInTableOrderWithExactRefusals) {
  check({
      {"required text", "get_theme", R"({"name":"ocean"})", "ok name='ocean'"},
      {"required key missing", "get_theme", "{}",
       "invalid args `name` for command `get_theme`: command get_theme missing required key name"},
      {"required text of another type", "get_theme", R"({"name":5})",
       "invalid args `name` for command `get_theme`: invalid type: integer `5`, expected a string"},
      {"required key given null is a type fault", "set_active_theme", R"({"name":null})",
       "invalid args `name` for command `set_active_theme`: invalid type: null, expected a "
       "string"},
      {"keys not read are ignored", "get_theme", R"({"x":[1,{"y":null}],"name":"a","Name":1})",
       "ok name='a'"},
      {"case of a key matters", "connect_device", R"({"Address":"AA"})",
       "invalid args `address` for command `connect_device`: command connect_device missing "
       "required key address"},
      {"optional keys left out", "preview_scene", R"({"state":"WORKING"})",
       "ok state='WORKING' theme=- content=-"},
      {"optional keys null", "preview_scene", R"({"state":"W","theme":null,"content":null})",
       "ok state='W' theme=- content=-"},
      {"optional keys given", "preview_scene", R"({"content":"{}","state":"W","theme":"neon"})",
       "ok state='W' theme='neon' content='{}'"},
      {"first fault in table order wins", "preview_scene", R"({"theme":5})",
       "invalid args `state` for command `preview_scene`: command preview_scene missing required "
       "key state"},
      {"optional of another type", "preview_scene", R"({"state":"W","content":[1]})",
       "invalid args `content` for command `preview_scene`: invalid type: sequence, expected a "
       "string"},
      {"flag missing", "get_toolchain_status", "{}", "ok force=-"},
      {"flag null", "get_toolchain_status", R"({"force":null})", "ok force=-"},
      {"flag given", "get_toolchain_status", R"({"force":true})", "ok force=true"},
      {"flag as text", "get_toolchain_status", R"({"force":"yes"})",
       "invalid args `force` for command `get_toolchain_status`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"flag as number", "get_toolchain_status", R"({"force":1})",
       "invalid args `force` for command `get_toolchain_status`: invalid type: integer `1`, "
       "expected a boolean"},
      {"any value: object", "trigger_state", R"({"state":"W","meta":{"a":[1,2.5]}})",
       R"(ok state='W' meta={"a":[1,2.5]})"},
      {"any value: text", "trigger_state", R"({"state":"W","meta":"x"})",
       R"(ok state='W' meta="x")"},
      {"any value: false", "trigger_state", R"({"state":"W","meta":false})",
       "ok state='W' meta=false"},
      {"any value: null is absent", "trigger_state", R"({"state":"W","meta":null})",
       "ok state='W' meta=-"},
      {"camelCase key", "upgrade_adapter", R"({"targetVersion":"1.2.3"})",
       "ok targetVersion='1.2.3'"},
      {"snake_case spelling is not the key", "resolve_update_download_url",
       R"({"download_url":"https://x"})",
       "invalid args `downloadUrl` for command `resolve_update_download_url`: command "
       "resolve_update_download_url missing required key downloadUrl"},
  });
}

TEST(Arguments, ReadsPatchesAsObjectsOrArraysOfTheirLength) {
  check({
      {"config patch object", "update_config",
       R"({"patch":{"token":"","autostart":true,"badgeOrientation":"vertical","themeMode":"light","portPreference":25679}})",
       "ok patch={'' true 'vertical' 'light' 25679}"},
      {"config patch: null members and unknown keys", "update_config",
       R"({"patch":{"token":null,"extra":{"deep":[1]},"theme_mode":"x","themeMode":"dark"}})",
       "ok patch={- - - 'dark' -}"},
      {"config patch: empty", "update_config", R"({"patch":{}})", "ok patch={- - - - -}"},
      {"config patch: five elements", "update_config", R"({"patch":["t",false,null,"system",0]})",
       "ok patch={'t' false - 'system' 0}"},
      {"config patch: four elements", "update_config", R"({"patch":["t",false,null,"system"]})",
       "invalid args `patch` for command `update_config`: invalid length 4, expected struct "
       "ConfigPatch with 5 elements"},
      {"config patch: six elements", "update_config",
       R"({"patch":[null,null,null,null,null,null]})",
       "invalid args `patch` for command `update_config`: invalid length 6, expected fewer "
       "elements in array"},
      {"config patch: text", "update_config", R"({"patch":"x"})",
       "invalid args `patch` for command `update_config`: invalid type: string \"x\", expected "
       "struct ConfigPatch"},
      {"config patch: null", "update_config", R"({"patch":null})",
       "invalid args `patch` for command `update_config`: invalid type: null, expected struct "
       "ConfigPatch"},
      {"config patch: missing", "update_config", R"({"badgeOrientation":"vertical"})",
       "invalid args `patch` for command `update_config`: command update_config missing "
       "required key patch"},
      {"autostart as text", "update_config", R"({"patch":{"autostart":"yes"}})",
       "invalid args `patch` for command `update_config`: invalid type: string \"yes\", expected "
       "a boolean"},
      {"token as number", "update_config", R"({"patch":{"token":123}})",
       "invalid args `patch` for command `update_config`: invalid type: integer `123`, expected "
       "a string"},
      {"port above u16", "update_config", R"({"patch":{"portPreference":65536}})",
       "invalid args `patch` for command `update_config`: invalid value: integer `65536`, "
       "expected u16"},
      {"port negative", "update_config", R"({"patch":{"portPreference":-1}})",
       "invalid args `patch` for command `update_config`: invalid value: integer `-1`, expected "
       "u16"},
      {"port with a fraction", "update_config", R"({"patch":{"portPreference":25679.5}})",
       "invalid args `patch` for command `update_config`: invalid type: floating point "
       "`25679.5`, expected u16"},
      {"overrides object", "set_toolchain_overrides",
       R"({"patch":{"node":"/usr/bin/node","adapter":null,"yarn":"/x"}})",
       "ok patch={'/usr/bin/node' - -}"},
      {"overrides three elements", "set_toolchain_overrides", R"({"patch":[null,"/n",null]})",
       "ok patch={- '/n' -}"},
      {"overrides two elements", "set_toolchain_overrides", R"({"patch":["/a","/b"]})",
       "invalid args `patch` for command `set_toolchain_overrides`: invalid length 2, expected "
       "struct ToolchainOverridesPatch with 3 elements"},
      {"overrides four elements", "set_toolchain_overrides", R"({"patch":[null,null,null,"/x"]})",
       "invalid args `patch` for command `set_toolchain_overrides`: invalid length 4, expected "
       "fewer elements in array"},
      {"override of another type", "set_toolchain_overrides", R"({"patch":{"npm":false}})",
       "invalid args `patch` for command `set_toolchain_overrides`: invalid type: boolean "
       "`false`, expected a string"},
  });
}

TEST(Arguments, RefusesWhatThePageShouldNeverSendInPlainText) {
  const std::string deep = R"({"name":)" + std::string(200, '[') + std::string(200, ']') + "}";
  const std::string huge(1 << 20, 'x');
  check({
      {"a command without arguments ignores any text", "get_config", "not json at all", "ok"},
      {"without arguments, extra keys ignored", "get_app_state", R"({"x":1})", "ok"},
      {"not JSON", "get_theme", "{",
       "invalid args `name` for command `get_theme`: EOF while parsing an object at line 1 "
       "column 1"},
      {"lone surrogate escape", "get_theme", R"({"name":"\udc00"})",
       "invalid args `name` for command `get_theme`: lone leading surrogate in hex escape at "
       "line 1 column 15"},
      {"bytes that are not UTF-8", "get_theme", "{\"name\":\"\xff\"}",
       "invalid args `name` for command `get_theme`: invalid unicode code point at line 1 "
       "column 11"},
      {"nesting too deep", "get_theme", deep,
       "invalid args `name` for command `get_theme`: recursion limit exceeded at line 1 column "
       "135"},
      {"an array holds no keys", "get_theme", R"(["ocean"])",
       "invalid args `name` for command `get_theme`: command get_theme missing required key "
       "name"},
      {"a number holds no keys, optional ones are absent", "get_toolchain_status", "5",
       "ok force=-"},
      {"a huge text is read whole", "import_theme", R"({"content":")" + huge + "\"}",
       "ok content='" + huge + "'"},
  });
}

}  // namespace
}  // namespace halvex_lib::commands
