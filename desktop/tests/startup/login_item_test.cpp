// The XDG login item on a temporary configuration home: switching it on and off, the Exec line
// for awkward paths, the Hidden key, and the system's texts on failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/xdg_login_item.hpp"
#include "support/temp_home.hpp"

namespace halvex_lib {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

// Undoes the file's string escapes, then the Exec quoting, and returns the arguments; what the
// desktop session does before it starts the program.
std::vector<std::string> exec_arguments(std::string_view value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      unescaped += next == 'n'   ? '\n'
                   : next == 'r' ? '\r'
                   : next == 's' ? ' '
                   : next == 't' ? '\t'
                                 : next;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> arguments;
  std::string current;
  bool quoted = false;
  bool any = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '\\' && i + 1 < unescaped.size()) {
        current += unescaped[++i];
      } else if (c == '"') {
        quoted = false;
      } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        current += '%';
        ++i;
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      if (any) arguments.push_back(std::exchange(current, {}));
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) arguments.push_back(current);
  return arguments;
}

std::string exec_line_of(const std::string& entry) {
  const auto at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  const auto start = at + 6;
  return entry.substr(start, entry.find('\n', start) - start);
}

TEST(XdgLoginItem, SwitchesOnAndOffThroughItsDesktopEntry) {
  TempHome home;
  home.set("XDG_CONFIG_HOME", (home.root() / "config").string());
  XdgLoginItem item(home.environment(), "/opt/Halvex/halvex", "io.halvex.Halvex");
  const fs::path entry = home.root() / "config" / "autostart" / "io.halvex.Halvex.desktop";
  EXPECT_EQ(item.entry_path().value(), entry);

  EXPECT_EQ(item.is_enabled(), false);
  ASSERT_TRUE(item.enable().has_value());
  EXPECT_EQ(item.is_enabled(), true);
  const std::string text = read_file(entry);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(exec_line_of(text), R"("/opt/Halvex/halvex" --autostart)");
  ASSERT_TRUE(item.enable().has_value()) << "switching on twice is no error";

  ASSERT_TRUE(item.disable().has_value());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(item.is_enabled(), false);
  EXPECT_TRUE(item.disable().has_value()) << "switching off twice is no error";
}

TEST(XdgLoginItem, QuotesTheExecutableSoThatTheSessionRunsExactlyIt) {
  struct Case {
    const char* name;
    std::string path;
    std::string exec;
  };
  const Case cases[] = {
      {"plain", "/usr/bin/halvex", R"("/usr/bin/halvex" --autostart)"},
      {"spaces", "/home/u/My Apps/halvex", R"("/home/u/My Apps/halvex" --autostart)"},
      {"a percent sign", "/opt/100%/halvex", R"("/opt/100%%/halvex" --autostart)"},
      {"a dollar sign", "/opt/$HOME/halvex", R"("/opt/\\$HOME/halvex" --autostart)"},
      {"a double quote", "/opt/a\"b/halvex", R"("/opt/a\\"b/halvex" --autostart)"},
      {"a backtick", "/opt/`id`/halvex", R"("/opt/\\`id\\`/halvex" --autostart)"},
      {"a backslash", "/opt/a\\b/halvex", R"("/opt/a\\\\b/halvex" --autostart)"},
      {"a line break", "/opt/a\nExec=evil/halvex", R"("/opt/a\nExec=evil/halvex" --autostart)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(autostart_exec_value(c.path), c.exec);
    EXPECT_EQ(exec_arguments(c.exec), (std::vector<std::string>{c.path, "--autostart"}));
    const std::string entry = autostart_entry_text(c.path);
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 5) << "one line per key";
  }
}

TEST(XdgLoginItem, AnEntryMarkedHiddenIsNotEnabled) {
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
  };
  const Case cases[] = {
      {"Hidden=true", "[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"spaces around the sign", "[Desktop Entry]\nHidden = true\n", false},
      {"Hidden=false", "[Desktop Entry]\nHidden=false\n", true},
      {"another value", "[Desktop Entry]\nHidden=TRUE\n", true},
      {"in another group", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nHidden=true\n",
       true},
      {"a comment", "[Desktop Entry]\n# Hidden=true\n", true},
      {"an empty file", "", true},
  };
  TempHome home;
  XdgLoginItem item(home.environment(), "/usr/bin/halvex", "io.halvex.Halvex");
  const fs::path entry = home.home() / ".config" / "autostart" / "io.halvex.Halvex.desktop";
  ASSERT_EQ(item.entry_path().value(), entry);
  fs::create_directories(entry.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(entry, c.text);
    EXPECT_EQ(item.is_enabled(), c.enabled);
  }
  write_file(entry, "[Desktop Entry]\nHidden=true\n");
  ASSERT_TRUE(item.enable().has_value());
  EXPECT_EQ(item.is_enabled(), true) << "switching on replaces a hidden entry";
}

TEST(XdgLoginItem, FailsWithTheSystemsText) {
  TempHome home;
  const fs::path config = home.root() / "config";
  home.set("XDG_CONFIG_HOME", config.string());
  XdgLoginItem item(home.environment(), "/usr/bin/halvex", "io.halvex.Halvex");

  fs::create_directories(config / "autostart" / "io.halvex.Halvex.desktop");
  EXPECT_EQ(item.is_enabled(), std::unexpected(LoginItemError{"Is a directory (os error 21)"}));
  EXPECT_EQ(item.enable(), std::unexpected(LoginItemError{"Is a directory (os error 21)"}));
  EXPECT_EQ(item.disable(), std::unexpected(LoginItemError{"Is a directory (os error 21)"}));

  fs::remove_all(config);
  fs::create_directories(config);
  write_file(config / "autostart", "a file where the directory belongs");
  EXPECT_EQ(item.is_enabled(), std::unexpected(LoginItemError{"Not a directory (os error 20)"}));
  EXPECT_EQ(item.enable(), std::unexpected(LoginItemError{"File exists (os error 17)"}));

  XdgLoginItem homeless(storage::Environment::fixed({}, std::nullopt), "/usr/bin/halvex",
                        "io.halvex.Halvex");
  EXPECT_EQ(homeless.is_enabled(), std::unexpected(LoginItemError{"无法确定用户家目录"}));
}

}  // namespace
}  // namespace halvex_lib
