#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/toolchain_fakes.hpp"
#include "support/toolchain_fixtures.hpp"
#include "toolchain/validate/validators.hpp"

namespace halvex_lib::toolchain {
namespace {

namespace fs = std::filesystem;
using test_support::make_file;
using test_support::make_link;
using test_support::TempDir;

TEST(CheckPathShape, AbsoluteExistingRegularFilesOnly) {
  TempDir tmp;
  const auto file = make_file(tmp / "bin/node");
  make_link(file, tmp / "link/node");
  make_link(tmp / "gone", tmp / "dangling");
  struct Case {
    const char* name;
    fs::path path;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"relative", "bin/node", "路径不是绝对路径"},
      {"empty", "", "路径不是绝对路径"},
      {"absolute directory", tmp / "bin", "文件不存在"},
      {"absolute missing", tmp / "missing", "文件不存在"},
      {"dangling link", tmp / "dangling", "文件不存在"},
      {"absolute file", file, std::nullopt},
      {"link to a file", tmp / "link/node", std::nullopt},
      // The part before the NUL names a real file; the path as a whole names none.
      {"NUL inside", fs::path(file.native() + std::string("\0x", 2)), "文件不存在"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = check_path_shape(c.path);
    if (c.reason) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), Reason::failed(*c.reason));
    } else {
      EXPECT_TRUE(result.has_value()) << result.error().text;
    }
  }
}

TEST(NodeInstallRoot, GrandparentOfTheResolvedPath) {
  TempDir tmp;
  const auto node = make_file(tmp / "opt/node-22/bin/node");
  make_link(node, tmp / "usr/local/bin/node");
  struct Case {
    const char* name;
    fs::path node;
    fs::path expected;
  };
  const Case cases[] = {
      {"a missing path is taken as it stands", "/nowhere/usr/local/bin/node", "/nowhere/usr/local"},
      {"a link counts by its target", tmp / "usr/local/bin/node",
       fs::canonical(tmp / "opt/node-22")},
      {"directly under the root", "/node", "/"},
      {"one level below the root", "/bin-x/node", "/"},
      {"the root itself", "/", "/"},
      {"a bare name", "node-that-does-not-exist", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_install_root(c.node).native(), c.expected.native());
  }
}

}  // namespace
}  // namespace halvex_lib::toolchain
