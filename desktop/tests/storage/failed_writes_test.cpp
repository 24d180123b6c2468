// Writes into the data home that fail part-way, as on a full disk: what was there before stays,
// and nothing of the failed write is left behind (a temporary file may hold the token).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "os_text.hpp"
#include "storage/data_home.hpp"
#include "storage/migration.hpp"
#include "storage/runtime_file.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_home.hpp"

namespace halvex_lib::storage {
namespace {

namespace fs = std::filesystem;
using test_support::FileSizeLimit;
using test_support::read_file;
using test_support::TempHome;
using test_support::write_file;

// The paths below `dir`, relative to it, in order.
std::vector<std::string> contents(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    names.push_back(fs::relative(entry.path(), dir).string());
  }
  std::ranges::sort(names);
  return names;
}

TEST(FailedWrites, KeepWhatWasThereAndLeaveNothingOfTheirOwn) {
  const std::string long_text(4096, 'x');
  struct Case {
    const char* name;
    // Runs before the limit is lowered.
    std::function<void(TempHome&)> before;
    std::function<StorageResult<void>(TempHome&)> write;
    std::vector<std::string> left;  // what the data home holds afterwards
    std::string file;               // one of them, whose content must not change
  };
  const Case cases[] = {
      {"runtime.json",
       [](TempHome& t) { ASSERT_TRUE(write_runtime(t.environment(), 1, "old", "0.5.6", 1)); },
       [&](TempHome& t) { return write_runtime(t.environment(), 2, long_text, "0.5.6", 2); },
       {"runtime.json"},
       "runtime.json"},
      {"a private file (config.json, toolchain.json)",
       [](TempHome& t) {
         ASSERT_TRUE(write_private_file(t.data_home() / "config.json", std::string_view("old")));
       },
       [&](TempHome& t) {
         return write_private_file(t.data_home() / "config.json", std::string_view(long_text));
       },
       {"config.json"},
       "config.json"},
      {"a theme carried over from an older version",
       [&](TempHome& t) { write_file(t.root() / "legacy" / "themes" / "big.json", long_text); },
       [](TempHome& t) { return migrate_legacy_config(t.environment(), t.root() / "legacy"); },
       {"themes"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome temp;
    ASSERT_TRUE(ensure_home(temp.environment()));
    fs::create_directories(temp.root() / "legacy" / "themes");
    c.before(temp);
    const std::string before = c.file.empty() ? "" : read_file(temp.data_home() / c.file);

    StorageResult<void> written;
    {
      const FileSizeLimit limit(64);
      written = c.write(temp);
    }

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), os_text(EFBIG));
    EXPECT_EQ(contents(temp.data_home()), c.left);
    if (!c.file.empty()) {
      EXPECT_EQ(read_file(temp.data_home() / c.file), before);
    }
  }
}

}  // namespace
}  // namespace halvex_lib::storage
