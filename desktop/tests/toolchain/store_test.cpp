#include "toolchain/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/toolchain_fixtures.hpp"

namespace halvex_lib::toolchain {
namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr std::string_view kUnparsablePrefix =
    "toolchain.json 无法解析，已按默认配置继续（原文件未修改）: ";

ToolchainDocument full_document() {
  ToolchainDocument d;
  d.mode = ToolchainMode::Manual;
  d.overrides.node = "/opt/node/bin/node";
  d.selected.node = SelectedTool{"/opt/node/bin/node", "22.14.0", "override"};
  d.selected.adapter = SelectedAdapter{
      std::nullopt, "/g/lib/node_modules/@halvex/adapter/dist/cli.js", "0.1.8", "npmGlobalPrefix"};
  d.last_resolved_at = "2026-03-07T09:05:00Z";
  return d;
}

constexpr std::string_view kFullDocumentText = R"({
  "version": 1,
  "mode": "manual",
  "overrides": {
    "node": "/opt/node/bin/node",
    "npm": null,
    "adapter": null
  },
  "selected": {
    "node": {
      "path": "/opt/node/bin/node",
      "version": "22.14.0",
      "source": "override"
    },
    "npm": null,
    "adapter": {
      "launcherPath": null,
      "scriptPath": "/g/lib/node_modules/@halvex/adapter/dist/cli.js",
      "version": "0.1.8",
      "source": "npmGlobalPrefix"
    }
  },
  "lastResolvedAt": "2026-03-07T09:05:00Z"
})";

TEST(ParseStoreText, ReadsTheWrittenFormAndTheTolerantForms) {
  struct Case {
    const char* name;
    std::string text;
    ToolchainDocument expected;
  };
  ToolchainDocument manual;
  manual.mode = ToolchainMode::Manual;
  ToolchainDocument node_override;
  node_override.overrides.node = "/n";
  ToolchainDocument with_tools;
  with_tools.mode = ToolchainMode::Manual;
  with_tools.overrides.node = "/n";
  with_tools.selected.node = SelectedTool{"/n", "20.0.0", "override"};
  with_tools.selected.adapter = SelectedAdapter{std::nullopt, "/s", "0.1.6", "npmGlobalPrefix"};
  ToolchainDocument stamped;
  stamped.last_resolved_at = "2000-02-29T00:00:00Z";

  const Case cases[] = {
      {"the written form", std::string(kFullDocumentText), full_document()},
      {"unknown keys ignored at every level",
       R"({"version":1,"mode":"manual","extra":{"a":1},"overrides":{"x":2},)"
       R"("selected":{"node":null,"y":[1]}})",
       manual},
      {"mode in map form", R"({"version":1,"mode":{"manual":null}})", manual},
      {"missing members take their defaults", R"({"version":1})", ToolchainDocument{}},
      {"nulls for optional members",
       R"({"version":1,"overrides":{"node":null},"lastResolvedAt":null})", ToolchainDocument{}},
      {"short top-level array", R"([1])", ToolchainDocument{}},
      {"short nested array", R"([1,"auto",["/n"]])", node_override},
      {"full array forms",
       R"([1,"manual",["/n",null,null],[["/n","20.0.0","override"],null,)"
       R"([null,"/s","0.1.6","npmGlobalPrefix"]],null])",
       with_tools},
      {"lastResolvedAt kept as text", R"({"version":1,"lastResolvedAt":"2000-02-29T00:00:00Z"})",
       stamped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StoreLoad load = parse_store_text(c.text);
    EXPECT_EQ(load.warning, std::nullopt);
    EXPECT_FALSE(load.store_invalid);
    EXPECT_EQ(load.document, c.expected);
  }
}

TEST(ParseStoreText, UnreadableDocumentsFallBackToDefaultsWithTheParseWarning) {
  struct Case {
    const char* name;
    std::string text;
    const char* reader_says;  // part of the reader's message in the warning
  };
  const Case cases[] = {
      {"empty file", "", "EOF"},
      {"null", "null", "expected struct ToolchainDocument"},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\":1}", ""},
      {"version with a fraction", R"({"version":1.0})", "u8"},
      {"version above a byte", R"({"version":256})", "u8"},
      {"negative version", R"({"version":-1})", "u8"},
      {"mode of another text", R"({"version":1,"mode":"Manual"})", "Manual"},
      {"mode null", R"({"version":1,"mode":null})", "null"},
      {"mode map with a value", R"({"version":1,"mode":{"auto":1}})", ""},
      {"overrides null", R"({"version":1,"overrides":null})", "overrides"},
      {"override not text", R"({"version":1,"overrides":{"node":5}})", "overrides.node"},
      {"selected a string", R"({"version":1,"selected":"x"})", "selected"},
      {"selected tool without source",
       R"({"version":1,"selected":{"node":{"path":"/n","version":"20.0.0"}}})",
       "missing field `source`"},
      {"adapter without scriptPath",
       R"({"version":1,"selected":{"adapter":{"version":"0.1.6","source":"override"}}})",
       "missing field `scriptPath`"},
      {"lastResolvedAt a number", R"({"version":1,"lastResolvedAt":5})", "lastResolvedAt"},
      {"known key twice", R"({"version":1,"version":1})", "duplicate field `version`"},
      {"key twice inside selected",
       R"({"version":1,"selected":{"node":null,"npm":null,"node":null}})",
       "duplicate field `node`"},
      {"unknown key twice", R"({"version":1,"extra":1,"extra":2})", "duplicate field `extra`"},
      {"key twice inside an ignored value", R"({"version":1,"extra":[{"a":1,"a":1}]})",
       "extra.0: duplicate field `a`"},
      {"top-level array too long", R"([1,"auto",{},{},null,7])", ""},
      {"selected tool array too short", R"({"version":1,"selected":{"node":["/n","20.0.0"]}})",
       "SelectedTool"},
      {"adapter array without launcherPath",
       R"({"version":1,"selected":{"adapter":["/s","0.1.6","override"]}})", "SelectedAdapter"},
      {"trailing text", R"({"version":1} {})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StoreLoad load = parse_store_text(c.text);
    EXPECT_TRUE(load.store_invalid);
    EXPECT_EQ(load.document, ToolchainDocument{});
    ASSERT_TRUE(load.warning.has_value());
    EXPECT_TRUE(load.warning->starts_with(kUnparsablePrefix)) << *load.warning;
    EXPECT_GT(load.warning->size(), kUnparsablePrefix.size());
    EXPECT_NE(load.warning->find(c.reader_says), std::string::npos) << *load.warning;
  }
}

TEST(ParseStoreText, OtherVersionsAreIgnoredWithTheVersionWarning) {
  struct Case {
    const char* text;
    const char* warning;
  };
  const Case cases[] = {
      {"{}", "toolchain.json schema 版本 0 不受支持（当前 1），已忽略缓存"},
      {R"({"mode":"manual","overrides":{"node":"/n"}})",
       "toolchain.json schema 版本 0 不受支持（当前 1），已忽略缓存"},
      {R"({"version":2,"mode":"manual"})",
       "toolchain.json schema 版本 2 不受支持（当前 1），已忽略缓存"},
      {R"({"version":255})", "toolchain.json schema 版本 255 不受支持（当前 1），已忽略缓存"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const StoreLoad load = parse_store_text(c.text);
    EXPECT_EQ(load, (StoreLoad{ToolchainDocument{}, std::string(c.warning), true}));
  }
}

TEST(ParseStoreText, RelativeOverridesAreDroppedAndTheLastWarningStays) {
  struct Case {
    const char* name;
    const char* text;
    ToolchainOverrides kept;
    const char* warning;
  };
  const Case cases[] = {
      {"relative node beside an absolute npm",
       R"({"version":1,"overrides":{"node":"bin/node","npm":"/usr/bin/npm"}})",
       {std::nullopt, "/usr/bin/npm", std::nullopt},
       "node override 不是绝对路径，已忽略: bin/node"},
      {"relative node and adapter: the adapter's warning wins",
       R"({"version":1,"overrides":{"node":"./node","adapter":"cli.js"}})",
       {std::nullopt, std::nullopt, std::nullopt},
       "adapter override 不是绝对路径，已忽略: cli.js"},
      {"empty path",
       R"({"version":1,"overrides":{"npm":""}})",
       {std::nullopt, std::nullopt, std::nullopt},
       "npm override 不是绝对路径，已忽略: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StoreLoad load = parse_store_text(c.text);
    EXPECT_TRUE(load.store_invalid);
    EXPECT_EQ(load.warning, c.warning);
    EXPECT_EQ(load.document.overrides, c.kept);
  }
}

class StoreFileTest : public ::testing::Test {
 protected:
  fs::path home() const { return m_dir / "data"; }
  fs::path file() const { return home() / "toolchain.json"; }
  void put(std::string_view bytes) {
    fs::create_directories(home());
    write_file(file(), bytes);
  }
  std::vector<std::string> entries_of_home() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(home())) names.push_back(e.path().filename());
    return names;
  }

  TempDir m_dir;
};

TEST_F(StoreFileTest, NoFileGivesTheDefaultsAndCreatesNothing) {
  auto missing_home = load(home());
  ASSERT_TRUE(missing_home.has_value());
  EXPECT_EQ(*missing_home, StoreLoad{});
  EXPECT_FALSE(fs::exists(home()));

  fs::create_directories(home());
  fs::create_symlink(home() / "elsewhere.json", file());
  auto dangling = load(home());
  ASSERT_TRUE(dangling.has_value());
  EXPECT_EQ(*dangling, StoreLoad{});
  EXPECT_EQ(entries_of_home(), std::vector<std::string>{"toolchain.json"});
}

TEST_F(StoreFileTest, FilesThatCannotBeReadAsTextAreReadErrors) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* error;
  };
  const Case cases[] = {
      {"a directory", [](const fs::path& p) { fs::create_directory(p); },
       "读取 toolchain.json 失败: Is a directory"},
      // A FIFO nobody writes to: reading it at start-up must not hang.
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "读取 toolchain.json 失败: not a regular file"},
      {"invalid UTF-8",
       [](const fs::path& p) { write_file(p, "{\"version\":1,\"mode\":\"\xff\"}"); },
       "读取 toolchain.json 失败: 内容不是有效的 UTF-8 文本"},
      {"UTF-16 with its byte-order mark",
       [](const fs::path& p) { write_file(p, std::string("\xFF\xFE{\0}\0", 6)); },
       "读取 toolchain.json 失败: 内容不是有效的 UTF-8 文本"},
      // 64 GiB that take no disk: refused by their size, never read into memory.
      {"a huge file",
       [](const fs::path& p) {
         write_file(p, "");
         fs::resize_file(p, std::uintmax_t{64} << 30);
       },
       "读取 toolchain.json 失败: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(home());
    fs::remove_all(file());
    c.make(file());
    auto result = load(home());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST_F(StoreFileTest, LoadNeverChangesAFileItWarnedAbout) {
  const std::string texts[] = {
      R"({"version":1,"overrides":{"node":"bin/node"}})",
      R"({"version":3,"mode":"manual"})",
      "not json",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    put(text);
    auto result = load(home());
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->store_invalid);
    EXPECT_TRUE(result->warning.has_value());
    EXPECT_EQ(read_file(file()), text);
    EXPECT_EQ(entries_of_home(), std::vector<std::string>{"toolchain.json"});
  }
}

TEST_F(StoreFileTest, SaveWritesThePrettyFormPrivately) {
  ASSERT_TRUE(save(home(), full_document()).has_value());
  EXPECT_EQ(read_file(file()), kFullDocumentText);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(home()), 0700u);
  EXPECT_EQ(entries_of_home(), std::vector<std::string>{"toolchain.json"});

  auto back = load(home());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, (StoreLoad{full_document(), std::nullopt, false}));
}

TEST_F(StoreFileTest, SaveReplacesAReadableFileAndDropsUnknownKeys) {
  put(R"({"version":1,"mode":"manual","extra":true})");
  fs::permissions(file(), fs::perms(0644));
  auto loaded = load(home());
  ASSERT_TRUE(loaded.has_value());
  ASSERT_FALSE(loaded->store_invalid);
  ToolchainDocument document = loaded->document;
  document.version = 0;  // written as 1 whatever the document holds
  ASSERT_TRUE(save(home(), document).has_value());
  EXPECT_EQ(mode_of(file()), 0600u);
  const auto text = read_file(file());
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("{\n  \"version\": 1,\n  \"mode\": \"manual\","));
  EXPECT_EQ(text->find("extra"), std::string::npos);
  EXPECT_FALSE(text->ends_with("\n"));
}

TEST_F(StoreFileTest, SaveFailsWhenTheDataHomeIsAFile) {
  write_file(home(), "not a directory");
  auto result = save(home(), ToolchainDocument{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(home()), "not a directory");
}

TEST(StoreText, RefusesTextsThatAreNotUtf8) {
  ToolchainDocument document;
  document.overrides.node = "/opt/\xff/node";
  auto text = store_text(document);
  ASSERT_FALSE(text.has_value());
  EXPECT_FALSE(text.error().display().empty());
}

TEST(Rfc3339, FormatsUtcSecondsWithTheZoneLetter) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {-1, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},  {1738310709, "2025-01-31T08:05:09Z"},
      {1772874300, "2026-03-07T09:05:00Z"}, {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rfc3339_from_unix(c.seconds), c.text);
  }
  const std::string now = rfc3339_now();
  ASSERT_EQ(now.size(), 20u);
  EXPECT_EQ(now[4], '-');
  EXPECT_EQ(now[10], 'T');
  EXPECT_EQ(now[19], 'Z');
}

}  // namespace
}  // namespace halvex_lib::toolchain
