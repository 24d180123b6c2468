// What an ended program left on disk and the start-up sweep: the tray icon's locked folder, and the
// temporary files of the data home's private writes, told apart by who owns them.

#include "storage/leftovers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace halvex_lib::storage {
namespace {

namespace fs = std::filesystem;
using test_support::ended_process_id;
using test_support::mode_of;
using test_support::TempHome;
using test_support::write_file;

// Whether some other holder could take the folder's lock now.
bool lock_is_free(const fs::path& dir) {
  const int fd = ::open((dir / "lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(TrayIconDir, IsAPrivateFolderLockedUntilItIsRemoved) {
  TempHome temp;
  auto dir = TrayIconDir::create(temp.root());
  ASSERT_TRUE(dir.has_value()) << dir.error().display();
  const fs::path path = (*dir)->path();
  EXPECT_EQ(path.parent_path(), temp.root());
  EXPECT_TRUE(path.filename().string().starts_with("halvex-tray-"));
  EXPECT_EQ(mode_of(path), 0700u);
  EXPECT_FALSE(lock_is_free(path)) << "the lock is held while the folder exists";
  // The lock does not pass into a program this one starts.
  std::vector<int> lock_fds;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path / "lock") {
      lock_fds.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  ASSERT_EQ(lock_fds.size(), 1u);
  EXPECT_EQ(::fcntl(lock_fds[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  (*dir)->remove();
  EXPECT_FALSE(fs::exists(path));
  (*dir)->remove();  // a second call does nothing

  auto dropped = TrayIconDir::create(temp.root());
  ASSERT_TRUE(dropped.has_value());
  const fs::path dropped_path = (*dropped)->path();
  dropped->reset();
  EXPECT_FALSE(fs::exists(dropped_path)) << "removed with the object";

  EXPECT_FALSE(TrayIconDir::create(temp.root() / "missing").has_value());
}

TEST(TrayIconDir, StartUpRemovesOnlyTheFoldersOfEndedPrograms) {
  TempHome temp;
  const fs::path base = temp.root() / "run";
  fs::create_directories(base);
  auto running = TrayIconDir::create(base);
  ASSERT_TRUE(running.has_value());

  const auto folder = [&](const std::string& name, std::vector<std::string> files) {
    fs::create_directories(base / name);
    for (const auto& file : files) write_file(base / name / file, "x");
    return base / name;
  };
  struct Case {
    const char* name;
    fs::path path;
    bool removed;
  };
  const Case cases[] = {
      {"a running program's folder", (*running)->path(), false},
      {"an ended program's folder (its lock is free)",
       folder("halvex-tray-ended1", {"lock", "halvex-tray.png"}), true},
      {"an older version's folder: the icon, no lock file",
       folder("halvex-tray-older1", {"halvex-tray.png"}), true},
      {"a folder still being made: neither yet", folder("halvex-tray-new123", {}), false},
      {"another name", folder("halvex-other-1", {"lock"}), false},
      {"a file of the name",
       [&] {
         write_file(base / "halvex-tray-file01", "x");
         return base / "halvex-tray-file01";
       }(),
       false},
  };
  // A link of the name to an ended program's folder elsewhere: neither followed nor removed.
  const fs::path elsewhere = temp.root() / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "lock", "");
  fs::create_directory_symlink(elsewhere, base / "halvex-tray-link01");

  sweep_tray_icon_dirs(base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), !c.removed);
  }
  EXPECT_TRUE(fs::is_symlink(base / "halvex-tray-link01"));
  EXPECT_TRUE(fs::exists(elsewhere / "lock"));
  EXPECT_FALSE(lock_is_free((*running)->path()));
}

TEST(TrayIconDir, StartUpLeavesTheFoldersOfOtherUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  TempHome temp;
  const fs::path dir = temp.root() / "halvex-tray-other1";
  fs::create_directories(dir);
  write_file(dir / "lock", "");
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  sweep_tray_icon_dirs(temp.root());
  EXPECT_TRUE(fs::exists(dir / "lock"));
}

TEST(TrayIconDir, BaseIsTheRuntimeDirectoryElseTmp) {
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> variables;
    fs::path expected;
  };
  const Case cases[] = {
      {"XDG_RUNTIME_DIR set", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, "/run/user/1000"},
      {"unset", {}, "/tmp"},
      {"empty", {{"XDG_RUNTIME_DIR", ""}}, "/tmp"},
      {"relative", {{"XDG_RUNTIME_DIR", "run"}}, "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tray_icon_base(Environment::fixed(c.variables, "/home/u")), c.expected);
  }
}

TEST(SweepTempFiles, RemovesTheTemporaryFilesOfEndedWritersOnly) {
  TempHome temp;
  const fs::path home = temp.data_home();
  fs::create_directories(home / "themes");
  const std::string ended = std::to_string(ended_process_id());
  const std::string alive = std::to_string(::getpid());
  struct Case {
    const char* name;
    fs::path path;
    bool removed;
  };
  const Case cases[] = {
      {"config.json of an ended writer", home / ("config.json." + ended + ".0.tmp"), true},
      {"toolchain.json of an ended writer", home / ("toolchain.json." + ended + ".3.tmp"), true},
      {"runtime.json of an ended writer", home / ("runtime.json." + ended + ".tmp"), true},
      {"a theme import of an ended writer",
       home / "themes" / (".mine.halvex-theme.json." + ended + ".1.tmp"), true},
      {"config.json of a live writer", home / ("config.json." + alive + ".0.tmp"), false},
      {"runtime.json of a live writer", home / ("runtime.json." + alive + ".tmp"), false},
      {"a theme import of a live writer",
       home / "themes" / (".mine.halvex-theme.json." + alive + ".0.tmp"), false},
      {"config.json itself", home / "config.json", false},
      {"the kept unreadable configuration", home / "config.json.bak", false},
      {"another file's temporary name", home / ("notes.txt." + ended + ".0.tmp"), false},
      {"no pid in the name", home / "config.json.x.0.tmp", false},
      {"pid 0", home / "config.json.0.0.tmp", false},
      {"a pid past any process id", home / "config.json.99999999999999999999.0.tmp", false},
      {"a theme's temporary name that is not hidden",
       home / "themes" / ("mine.halvex-theme.json." + ended + ".0.tmp"), false},
      {"a theme file", home / "themes" / "mine.halvex-theme.json", false},
      {"a data-home name in themes/", home / "themes" / ("config.json." + ended + ".0.tmp"), false},
  };
  for (const auto& c : cases) write_file(c.path, "{\"token\":\"secret\"}");
  // A folder of a temporary name is nobody's temporary file.
  fs::create_directories(home / ("config.json." + ended + ".1.tmp"));

  sweep_temp_files(home);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(c.path), !c.removed);
  }
  EXPECT_TRUE(fs::is_directory(home / ("config.json." + ended + ".1.tmp")));

  TempHome no_themes;
  fs::create_directories(no_themes.data_home());
  write_file(no_themes.data_home() / ("runtime.json." + ended + ".tmp"), "{}");
  sweep_temp_files(no_themes.data_home());
  EXPECT_FALSE(fs::exists(no_themes.data_home() / ("runtime.json." + ended + ".tmp")));
}

}  // namespace
}  // namespace halvex_lib::storage
