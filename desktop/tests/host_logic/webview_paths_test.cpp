#include "host_logic/webview_paths.hpp"

#include <gtest/gtest.h>

namespace halvex_lib::host {
namespace {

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

}  // namespace
}  // namespace halvex_lib::host
