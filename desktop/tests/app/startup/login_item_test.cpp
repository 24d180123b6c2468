// The XDG login item on a temporary configuration home: switching it on and off, the Exec line
// for awkward paths, the Hidden key, and the system's texts on failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "app/xdg_login_item.hpp"
#include "base/result.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace halvex_lib {

using halvex_core::Result;
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

// Undoes the file's string escapes, then the Exec quoting, and returns the arguments; what the
// desktop session does before it starts the program.
std::vector<std::string> exec_arguments(std::string_view value) {
  // The order of the two passes matters: the file's escapes go first, the quoting second. For
  // example "/opt/\\$HOME/halvex" becomes "/opt/\$HOME/halvex" and then, inside the quotes,
  // /opt/$HOME/halvex.
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has no partner and is kept as it is. An escape other than n, r,
    // s or t yields the character after the backslash, which also covers a doubled backslash.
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
  // Records that an argument has begun, apart from whether it has any text: a quoted empty string
  // counts as an argument, while a run of blanks produces none.
  bool any = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '\\' && i + 1 < unescaped.size()) {
        current += unescaped[++i];
      } else if (c == '"') {
        quoted = false;
      } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        // A doubled percent sign is folded only inside quotes here; outside them both signs are
        // kept. That is enough for this table, where the path is quoted in every case.
        current += '%';
        ++i;
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      // The exchange hands the finished argument over and leaves current empty for the next one.
      if (any) arguments.push_back(std::exchange(current, {}));
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  // The last argument has no blank after it to push it, so it is added here.
  if (any) arguments.push_back(current);
  return arguments;
}

std::string exec_line_of(const std::string& entry) {
  const auto at = entry.find("\nExec=");
  if (at == std::string::npos) return {};
  // Six characters are skipped: the newline and the five of "Exec=". Searching with the newline
  // makes the key match only at the start of a line. If no newline follows the value, find gives
  // npos and substr stops at the end of the text.
  const auto start = at + 6;
  return entry.substr(start, entry.find('\n', start) - start);
}

TEST(XdgLoginItem, SwitchesOnAndOffThroughItsDesktopEntry) {
  TempHome home;
  home.set("XDG_CONFIG_HOME", (home.root() / "config").string());
  XdgLoginItem item(home.environment(), "/opt/Halvex/halvex", "io.halvex.Halvex");
  const fs::path entry = home.root() / "config" / "autostart" / "io.halvex.Halvex.desktop";
  EXPECT_EQ(item.entry_path().value(), entry);

  // The Result itself is compared with false, so an error cannot pass for "off". An entry that
  // does not exist is a plain "no".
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
  // The expected texts are raw strings, exactly as the file holds them, with two layers applied.
  // Quoting puts a backslash before a dollar sign, double quote, backtick or backslash, and the
  // file's escaping then doubles each backslash. So one backslash in the path becomes two and then
  // four. A percent sign is doubled, and a line break is written as \n.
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
    // Decoded twice: by this file's own reader, which also checks that the path stays one
    // argument, and by exec_program, which must agree with what autostart_exec_value wrote.
    EXPECT_EQ(exec_arguments(c.exec), (std::vector<std::string>{c.path, "--autostart"}));
    EXPECT_EQ(exec_program(c.exec), c.path);
    const std::string entry = autostart_entry_text(c.path);
    // A raw line break from the path would make six newlines, and the text after it would stand as
    // an Exec line of its own.
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'), 5) << "one line per key";
  }
}

TEST(XdgLoginItem, AnEntryMarkedHiddenIsNotEnabled) {
  struct Case {
    const char* name;
    std::string text;
    bool enabled;
  };
  // The entry counts as switched off only for the exact value true, in lower case, in the [Desktop
  // Entry] group; blanks around the equals sign are allowed. Everything else here leaves it on,
  // even an empty file, because the file's presence is what enables it.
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
  // XDG_CONFIG_HOME is not set in this test, so the path expected is the fallback, .config below
  // the home directory.
  const fs::path entry = home.home() / ".config" / "autostart" / "io.halvex.Halvex.desktop";
  ASSERT_EQ(item.entry_path().value(), entry);
  fs::create_directories(entry.parent_path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(entry, c.text);
    EXPECT_EQ(item.is_enabled(), c.enabled);
  }
  // The file exists already, so enable() must not take its presence as "already on"; it has to
  // write the entry anew without the Hidden key.
  write_file(entry, "[Desktop Entry]\nHidden=true\n");
  ASSERT_TRUE(item.enable().has_value());
  EXPECT_EQ(item.is_enabled(), true) << "switching on replaces a hidden entry";
}

TEST(XdgLoginItem, FailsWithTheSystemsText) {
  TempHome home;
  const fs::path config = home.root() / "config";
  home.set("XDG_CONFIG_HOME", config.string());
  XdgLoginItem item(home.environment(), "/usr/bin/halvex", "io.halvex.Halvex");

  // A directory stands where the entry file belongs. All three operations must report it; in
  // particular disable() must not remove the directory, nor is_enabled() answer "no".
  fs::create_directories(config / "autostart" / "io.halvex.Halvex.desktop");
  EXPECT_EQ(item.is_enabled(), std::unexpected(LoginItemError{"Is a directory (os error 21)"}));
  EXPECT_EQ(item.enable(), std::unexpected(LoginItemError{"Is a directory (os error 21)"}));
  EXPECT_EQ(item.disable(), std::unexpected(LoginItemError{"Is a directory (os error 21)"}));

  fs::remove_all(config);
  fs::create_directories(config);
  // Now the parent is a regular file, and the two calls fail differently: the query cannot pass
  // through it, whereas enable() needs the directory and finds the name taken.
  write_file(config / "autostart", "a file where the directory belongs");
  EXPECT_EQ(item.is_enabled(), std::unexpected(LoginItemError{"Not a directory (os error 20)"}));
  EXPECT_EQ(item.enable(), std::unexpected(LoginItemError{"File exists (os error 17)"}));

  // With neither variables nor a home directory there is no place to derive the entry from, so the
  // error is the program's own text instead of the system's.
  XdgLoginItem homeless(storage::Environment::fixed({}, std::nullopt), "/usr/bin/halvex",
                        "io.halvex.Halvex");
  EXPECT_EQ(homeless.is_enabled(), std::unexpected(LoginItemError{"无法确定用户家目录"}));
}

TEST(XdgLoginItem, AHugeEntryIsNotReadAndAWriteCutShortLeavesTheEntryAsItWas) {
  TempHome home;
  home.set("XDG_CONFIG_HOME", (home.root() / "config").string());
  XdgLoginItem item(home.environment(), "/usr/bin/halvex", "io.halvex.Halvex");
  const fs::path entry = item.entry_path().value();
  fs::create_directories(entry.parent_path());

  // 64 GiB that take no disk: refused by their size, by the query and by the start-up's repointing.
  write_file(entry, "");
  // The cast to uintmax_t is needed: 64 << 30 is 68,719,476,736, which does not fit a 32-bit int.
  fs::resize_file(entry, std::uintmax_t{64} << 30);
  EXPECT_EQ(item.is_enabled(), std::unexpected(LoginItemError{"File too large (os error 27)"}));
  item.repoint_stale_entry();
  // repoint_stale_entry() gives its caller no result here, so the unchanged size is the evidence
  // that it left the file alone.
  EXPECT_EQ(fs::file_size(entry), std::uintmax_t{64} << 30);

  // As on a full disk: the entry keeps its text and no temporary file is left beside it.
  const std::string before = autostart_entry_text("/opt/old/halvex");
  write_file(entry, before);
  {
    // Sixteen bytes hold just the "[Desktop Entry]" line with its newline, so writing the whole
    // entry must fail part way. The inner block ends the limit's lifetime before the files are
    // examined.
    const test_support::FileSizeLimit limit(16);
    EXPECT_EQ(item.enable(), std::unexpected(LoginItemError{"File too large (os error 27)"}));
  }
  EXPECT_EQ(read_file(entry), before);
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(entry.parent_path())) beside.push_back(e.path());
  // The entry has to be the only file in the directory; a leftover temporary file would appear as
  // a second path.
  EXPECT_EQ(beside, std::vector<fs::path>{entry});
}

TEST(XdgLoginItem, ReadsTheProgramOfAnExecLineAsTheSessionWould) {
  struct Case {
    const char* name;
    std::string exec;
    std::optional<std::string> program;
  };
  // The escape \s is undone before the line is split, so it survives as a blank only inside
  // quotes. Unlike exec_arguments above, exec_program also folds a doubled percent sign outside
  // quotes. Without a first argument there is no program, and the result is nullopt.
  const Case cases[] = {
      {"unquoted", "/usr/bin/halvex --autostart", "/usr/bin/halvex"},
      {"unquoted with a doubled percent sign", "/opt/100%%/halvex", "/opt/100%/halvex"},
      {"quoted with spaces", R"("/home/u/My Apps/halvex" --autostart)", "/home/u/My Apps/halvex"},
      {"a space written as \\s, quoted", R"("/home/u/My\sApps/halvex")", "/home/u/My Apps/halvex"},
      {"a space written as \\s, unquoted: it separates", R"(/home/u/My\sApps/halvex)",
       "/home/u/My"},
      {"leading blanks", "  /usr/bin/halvex", "/usr/bin/halvex"},
      {"empty", "", std::nullopt},
      {"blanks only", "   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exec_program(c.exec), c.program);
  }
}

// A tree with an AppImage, its temporary mount and an installed program, all as real files.
class LastingPath : public ::testing::Test {
 protected:
  void SetUp() override {
    // Real files are needed because lasting_program_path looks at the disk: a path that does not
    // exist is refused as a program and ignored as an APPIMAGE.
    for (const fs::path& file : {image(), installed(), mounted(), appdir() / "usr/bin/halvex"}) {
      fs::create_directories(file.parent_path());
      write_file(file, "#!/bin/sh\n");
    }
    // A folder carrying an image's name, for the case where APPIMAGE exists but is not a file.
    fs::create_directories(home.root() / "apps" / "a-folder.AppImage");
  }
  fs::path image() const { return home.root() / "apps" / "Halvex-amd64.AppImage"; }
  fs::path installed() const { return home.root() / "opt" / "halvex"; }
  // This path is recognisable as temporary by its .mount_ folder alone. The one below appdir() has
  // no such name and is recognised only through the APPDIR variable, so the two cover separate
  // checks.
  fs::path mounted() const { return home.root() / ".mount_HalvexAb12" / "usr/bin/halvex"; }
  fs::path appdir() const { return home.root() / "mnt" / "appdir"; }

  storage::Environment env_with(std::map<std::string, std::string, std::less<>> variables) const {
    return storage::Environment::fixed(std::move(variables), home.home());
  }

  // GoogleTest builds a new fixture object for each test, so changes to this home or its variables
  // do not reach the next test.
  TempHome home;
};

TEST_F(LastingPath, IsTheAppImageWhenItNamesOneElseTheExecutableNeverATemporaryMount) {
  const auto error = [](std::string text) {
    return Result<fs::path, LoginItemError>(std::unexpect, LoginItemError{std::move(text)});
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> variables;
    Result<fs::path, LoginItemError> executable;
    Result<fs::path, LoginItemError> expected;
  };
  // APPIMAGE wins only if it is an absolute path to an existing file outside a temporary mount;
  // otherwise it is ignored without an error and the executable itself is judged. That one must
  // exist and lie neither below APPDIR nor below a .mount_ folder. An executable that is already
  // an error is passed through unchanged.
  const Case cases[] = {
      {"no AppImage: the executable", {}, installed(), installed()},
      {"from an AppImage: the image, not its mount",
       {{"APPIMAGE", image().string()}, {"APPDIR", appdir().string()}},
       appdir() / "usr/bin/halvex",
       image()},
      {"APPIMAGE empty", {{"APPIMAGE", ""}}, installed(), installed()},
      {"APPIMAGE relative", {{"APPIMAGE", "apps/Halvex-amd64.AppImage"}}, installed(), installed()},
      {"APPIMAGE a folder",
       {{"APPIMAGE", (home.root() / "apps" / "a-folder.AppImage").string()}},
       installed(),
       installed()},
      {"APPIMAGE missing",
       {{"APPIMAGE", (home.root() / "apps" / "gone.AppImage").string()}},
       installed(),
       installed()},
      {"APPIMAGE itself below a temporary mount",
       {{"APPIMAGE", mounted().string()}},
       installed(),
       installed()},
      {"the executable below $APPDIR without a usable APPIMAGE",
       {{"APPIMAGE", ""}, {"APPDIR", appdir().string()}},
       appdir() / "usr/bin/halvex",
       error("程序位于临时挂载点下: " + (appdir() / "usr/bin/halvex").string())},
      {"the executable below a .mount_ folder",
       {},
       mounted(),
       error("程序位于临时挂载点下: " + mounted().string())},
      {"the executable is gone",
       {},
       home.root() / "opt" / "deleted",
       error("程序文件不存在: " + (home.root() / "opt" / "deleted").string())},
      {"the executable unknown",
       {},
       error("No such file or directory (os error 2)"),
       error("No such file or directory (os error 2)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lasting_program_path(env_with(c.variables), c.executable), c.expected);
  }
}

TEST_F(LastingPath, WithoutOneTheLoginItemCannotBeEnabledAndIsNeverWrittenWithATemporaryPath) {
  home.set("XDG_CONFIG_HOME", (home.root() / "config").string());
  const auto env = home.environment();
  // The program path handed over is an error, and construction still succeeds. The error surfaces
  // only in enable(), the operation that needs the path.
  XdgLoginItem item(env, lasting_program_path(env, mounted()), "io.halvex.Halvex");
  EXPECT_EQ(item.enable(),
            std::unexpected(LoginItemError{"程序位于临时挂载点下: " + mounted().string()}));
  EXPECT_FALSE(fs::exists(item.entry_path().value()));
  EXPECT_EQ(item.is_enabled(), false);
  EXPECT_TRUE(item.disable().has_value()) << "switching off needs no program path";
}

TEST_F(LastingPath, AStaleEnabledEntryIsPointedAtThisProgramAgain) {
  home.set("XDG_CONFIG_HOME", (home.root() / "config").string());
  const fs::path entry = home.root() / "config" / "autostart" / "io.halvex.Halvex.desktop";
  fs::create_directories(entry.parent_path());
  const auto entry_for = [](const fs::path& program) { return autostart_entry_text(program); };
  struct Case {
    const char* name;
    std::string before;
    Result<fs::path, LoginItemError> program;
    bool repointed;
  };
  // An entry is rewritten only if it is enabled, its program is gone, temporary or not named at
  // all, and this program has a lasting path to put there. If one of these fails, the text must
  // stay as it was. /bin/sh serves as a different program that does exist.
  const Case cases[] = {
      {"a program that is gone", entry_for(home.root() / "old" / "halvex"), installed(), true},
      {"a program on an AppImage's temporary mount", entry_for(mounted()), installed(), true},
      {"an entry without Exec", "[Desktop Entry]\nType=Application\n", installed(), true},
      {"another program that exists", entry_for("/bin/sh"), installed(), false},
      {"this program", entry_for(installed()), installed(), false},
      {"a hidden entry (not enabled)",
       "[Desktop Entry]\nExec=/gone/halvex --autostart\nHidden=true\n", installed(), false},
      {"no lasting path for this program", entry_for(home.root() / "old" / "halvex"),
       std::unexpected(LoginItemError{"程序位于临时挂载点下: /tmp/.mount_x/halvex"}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(entry, c.before);
    // Created anew for each case, so the record counts below cover this case alone.
    halvex_core::test_support::LogCapture logs;
    XdgLoginItem item(home.environment(), c.program, "io.halvex.Halvex");
    item.repoint_stale_entry();
    if (c.repointed) {
      EXPECT_EQ(read_file(entry), autostart_entry_text(installed()));
      EXPECT_EQ(item.is_enabled(), true);
      const auto infos = logs.messages(halvex_core::logging::Level::Info);
      ASSERT_EQ(infos.size(), 1u);
      EXPECT_EQ(infos[0], "登录项指向的程序已失效，已改为本程序");
    } else {
      EXPECT_EQ(read_file(entry), c.before);
      // Leaving an entry alone must also be silent, even when the reason is that this program has
      // no lasting path.
      EXPECT_TRUE(logs.records().empty());
    }
  }
}

}  // namespace
}  // namespace halvex_lib
