/*
 * Checks where the web view keeps its data and cache, and how those folders are prepared at start.
 * The first two tests are pure path arithmetic over fixed environments. The others work on a
 * temporary home: they look at folder modes, at the removal of the former cache folder, and at the
 * warning when a folder cannot be made.
 */
#include "host_logic/webview_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/log_capture.hpp"
#include "support/temp_home.hpp"

namespace halvex_lib::host_logic {
namespace {

// An empty or relative XDG_DATA_HOME counts as unset, so "data" gives the path below
// /home/u/.local/share. Without a home there is nothing to fall back on, and the result is empty.
TEST(WebviewDataDir, FollowsTheXdgDataHome) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {"XDG_DATA_HOME set",
       {{"XDG_DATA_HOME", "/x/data"}},
       "/home/u",
       "/x/data/io.halvex.Halvex/webview"},
      {"unset", {}, "/home/u", "/home/u/.local/share/io.halvex.Halvex/webview"},
      {"empty",
       {{"XDG_DATA_HOME", ""}},
       "/home/u",
       "/home/u/.local/share/io.halvex.Halvex/webview"},
      {"relative is ignored",
       {{"XDG_DATA_HOME", "data"}},
       "/home/u",
       "/home/u/.local/share/io.halvex.Halvex/webview"},
      {"no home", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(webview_data_dir(storage::Environment::fixed(c.variables, c.home)), c.expected);
  }
}

// Both functions start from the same cache root, so the former folder moves with XDG_CACHE_HOME
// too: /x/cache gives /x/cache/halvex.
TEST(WebviewCacheDir, FollowsTheXdgCacheHome) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<std::filesystem::path> home;
    std::optional<std::filesystem::path> cache;
    std::optional<std::filesystem::path> former;
  };
  const Case cases[] = {
      {"XDG_CACHE_HOME set",
       {{"XDG_CACHE_HOME", "/x/cache"}},
       "/home/u",
       "/x/cache/io.halvex.Halvex/webview",
       "/x/cache/halvex"},
      {"unset", {}, "/home/u", "/home/u/.cache/io.halvex.Halvex/webview", "/home/u/.cache/halvex"},
      {"relative is ignored",
       {{"XDG_CACHE_HOME", "cache"}},
       "/home/u",
       "/home/u/.cache/io.halvex.Halvex/webview",
       "/home/u/.cache/halvex"},
      {"no home", {}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto env = storage::Environment::fixed(c.variables, c.home);
    EXPECT_EQ(webview_cache_dir(env), c.cache);
    EXPECT_EQ(former_webview_cache_dir(env), c.former);
  }
}

// Runs the preparation twice: first over an open data folder and a former cache, then as a later
// start where the new cache already exists.
TEST(PrepareWebviewDirs, MakesBothFoldersPrivateEvenWhenTheyWereOpen) {
  namespace fs = std::filesystem;
  using test_support::mode_of;
  test_support::TempHome temp;
  temp.set("XDG_DATA_HOME", (temp.root() / "data").string());
  temp.set("XDG_CACHE_HOME", (temp.root() / "cache").string());
  const auto env = temp.environment();
  const fs::path data = temp.root() / "data" / "io.halvex.Halvex" / "webview";
  const fs::path cache = temp.root() / "cache" / "io.halvex.Halvex" / "webview";
  const fs::path former = temp.root() / "cache" / "halvex";
  // An earlier version's open data folder with local storage in it, and WebKit's own cache.
  fs::create_directories(data / "localstorage");
  // Set outright, because the mode create_directories leaves depends on the umask of the test run.
  fs::permissions(data, fs::perms(0755));
  fs::create_directories(former / "WebKitCache");
  test_support::write_file(former / "WebKitCache" / "entry", "x");

  // With no umask, a new folder gets exactly the mode it is asked for, so a 0700 result cannot
  // come from the environment. The umask belongs to the whole process and is put back right after
  // the call.
  const mode_t old_umask = ::umask(0);
  const WebviewDirs dirs = prepare_webview_dirs(env);
  ::umask(old_umask);
  EXPECT_EQ(dirs.data, data);
  EXPECT_EQ(dirs.cache, cache);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(cache), 0700u);
  EXPECT_TRUE(fs::exists(data / "localstorage")) << "what the page stored stays";
  EXPECT_FALSE(fs::exists(former)) << "the former cache goes when the new one is made";

  // Later starts: an open cache folder is closed again; the former folder is removed only once.
  fs::permissions(cache, fs::perms(0755));
  // Brings the former folder back while the new cache is already there. The second run must leave
  // it, as removal is tied to the making of the new cache.
  fs::create_directories(former);
  (void)prepare_webview_dirs(env);
  EXPECT_EQ(mode_of(cache), 0700u);
  EXPECT_TRUE(fs::exists(former));
}

// A failure must not stop the start: the path is still returned, and the reason goes to the log.
TEST(PrepareWebviewDirs, AFolderThatCannotBeMadeIsReportedAndLeftToWebKit) {
  namespace fs = std::filesystem;
  test_support::TempHome temp;
  // A file where the data folder's parent belongs (CI runs as root, so no permission case).
  temp.set("XDG_DATA_HOME", (temp.root() / "data").string());
  // A regular file where a folder is needed makes the creation below it fail with ENOTDIR, which
  // is error 20 on Linux.
  test_support::write_file(temp.root() / "data", "x");
  EXPECT_EQ(make_private_dir(temp.root() / "data" / "io.halvex.Halvex" / "webview"),
            std::unexpected(std::string("Not a directory (os error 20)")));
  halvex_core::test_support::LogCapture logs;
  const WebviewDirs dirs = prepare_webview_dirs(temp.environment());
  EXPECT_EQ(dirs.data, temp.root() / "data" / "io.halvex.Halvex" / "webview");
  const auto warnings = logs.messages(halvex_core::logging::Level::Warn);
  // One warning for the data folder; the cache folder adds none of its own.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "网页视图目录无法设为私有: Not a directory (os error 20)");
}

}  // namespace
}  // namespace halvex_lib::host_logic
