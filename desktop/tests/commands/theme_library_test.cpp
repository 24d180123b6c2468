/*
 * Exercises listing, reading, importing, deleting and exporting themes against a temporary home,
 * comparing results, error texts, files on disk and announced events. Each table row that sets up
 * its own state gets a new CommandRig, so files, events and the active theme can't carry over from
 * one case to the next; the last test instead runs its rows in order on one shared rig. Expected
 * errors are compared whole, so a changed message text fails a test as surely as a changed code.
 * Several cases put a plain file where a directory belongs, or a directory where a file belongs,
 * to force a real failure from the operating system.
 */
#include "storage/theme_library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "command_rig.hpp"
#include "commands/command_bodies.hpp"
#include "commands/dispatch.hpp"
#include "commands/theme_activation.hpp"
#include "commands/theme_commands.hpp"
#include "support/file_size_limit.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_home.hpp"
#include "theme/builtin.hpp"

namespace halvex_lib::commands {

using halvex_core::Result;
namespace {

using test_support::EmittedEvent;
using test_support::read_file;
using test_support::write_file;
using testing::CommandRig;
using testing::poison;
using testing::theme_text;
namespace fs = std::filesystem;

// Builds an expected error with its optional third member left empty.
AppError error(std::string_view code, std::string message) {
  return AppError{code, std::move(message), std::nullopt};
}

// The lookup is dereferenced without a check, so the name must be one of a built-in theme.
std::string builtin_text(std::string_view name) {
  return std::string(*halvex_core::theme::builtin_theme_text(name));
}

// The order matters, because vectors compare element by element. A new built-in theme must also be
// added to the count of 6 in the listing test and to the get_themes JSON in the last test.
std::vector<ThemeMeta> builtins() {
  std::vector<ThemeMeta> list;
  for (const char* name : {"default", "minimal", "neon", "nature", "aurora", "focus"}) {
    list.push_back({name, true});
  }
  return list;
}

TEST(GetThemes, ListsTheBuiltInsThenTheLibraryAsTheDirectoryGivesIt) {
  {
    SCOPED_TRACE("no data home");
    CommandRig rig;
    // A plain file at the data home's path means no library directory can exist below it, and the
    // listing still answers with the built-ins.
    write_file(rig.data_home(), "x");
    EXPECT_EQ(get_themes(rig.app().environment()), builtins());
  }
  {
    SCOPED_TRACE("no library");
    CommandRig rig;
    EXPECT_EQ(get_themes(rig.app().environment()), builtins());
  }
  CommandRig rig;
  rig.store_theme("my-theme", theme_text("my-theme"));
  // The listing goes by file name and never judges the text, so this entry is expected although it
  // would not parse.
  rig.store_theme("my theme", "not even JSON");
  // A stored file named like a built-in doesn't replace it: "default" appears among the built-ins
  // and again with false.
  rig.store_theme("default", theme_text("impostor"));
  // An empty name leaves a file called only by the suffix, which is listed with the name "".
  rig.store_theme("", "bare suffix");
  // This name is not valid UTF-8, and the expected list below has no entry for it.
  rig.store_theme("\xFF\xFE", theme_text("latin"));
  // A directory with the right suffix is listed like a file; reading it is what fails, as the next
  // test shows.
  fs::create_directories(rig.theme_path("folder"));
  // Neither this name nor the next ends in .halvex-theme.json, so both stay out of the list.
  write_file(rig.themes_dir() / "notes.json", "{}");
  write_file(rig.themes_dir() / "x.halvex-theme.json.tmp", "{}");

  auto listed = get_themes(rig.app().environment());

  // Must be an ASSERT: with fewer than six entries, begin() + 6 below would run past the end.
  ASSERT_GE(listed.size(), 6U);
  const std::vector<ThemeMeta> first(listed.begin(), listed.begin() + 6);
  EXPECT_EQ(first, builtins());
  std::vector<ThemeMeta> stored(listed.begin() + 6, listed.end());
  // Directory iteration has no fixed order, so the stored part is sorted before comparing. A space
  // sorts before a hyphen, which puts "my theme" ahead of "my-theme".
  std::ranges::sort(stored, {}, &ThemeMeta::name);
  const std::vector<ThemeMeta> expected{
      {"", false}, {"default", false}, {"folder", false}, {"my theme", false}, {"my-theme", false}};
  EXPECT_EQ(stored, expected);
}

TEST(GetTheme, GivesTheBuiltInOrTheStoredTextUnchecked) {
  struct Case {
    const char* name;
    std::function<void(CommandRig&)> setup;
    const char* theme;
    Result<std::string, AppError> result;
  };
  const auto nothing = [](CommandRig&) {};
  // A built-in name never reaches the stored file. Text that is not UTF-8 and a directory both
  // count as a missing theme, while an unusable data home comes back as the system's own error.
  const Case cases[] = {
      {"built-in", nothing, "neon", builtin_text("neon")},
      {"built-in over a stored file of its name",
       [](CommandRig& rig) { rig.store_theme("default", theme_text("impostor")); }, "default",
       builtin_text("default")},
      {"stored text, not a theme", [](CommandRig& rig) { rig.store_theme("notes", "[1, 2"); },
       "notes", std::string("[1, 2")},
      {"missing", nothing, "ghost", std::unexpected(error(kNotFound, "主题不存在: ghost"))},
      {"not UTF-8", [](CommandRig& rig) { rig.store_theme("latin", "caf\xE9"); }, "latin",
       std::unexpected(error(kNotFound, "主题不存在: latin"))},
      {"a directory", [](CommandRig& rig) { fs::create_directories(rig.theme_path("folder")); },
       "folder", std::unexpected(error(kNotFound, "主题不存在: folder"))},
      {"no data home", [](CommandRig& rig) { write_file(rig.data_home(), "x"); }, "ocean",
       std::unexpected(internal("File exists (os error 17)"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps one case's stored files from answering for another.
    CommandRig rig;
    c.setup(rig);
    EXPECT_EQ(get_theme(rig.app().environment(), c.theme), c.result);
  }
}

TEST(ImportTheme, StoresTheTextByteForByteUnderItsValidatedName) {
  // Spacing, key order and escapes the program would never write itself.
  const std::string text =
      "\r\n  {\"states\":{\"WORKING\":{\"scene\":\"wave\"}},\t\"theme\":{\"version\":1,\"name\":"
      "\"ocean\"},\"scenes\":{\"wave\":{\"buzzer\":null,\"leds\":[{\"high\":\"#0000FF\",\"curve\":"
      "\"CONSTANT\",\"brightness\":50},null,null]}}}\n\n";
  CommandRig rig;
  // Loads a document and then empties the event record, so the check on "theme-changed" further
  // down sees only what follows.
  ASSERT_TRUE(set_active_theme(rig.app(), "default"));
  rig.test().events->clear();
  // The second round imports over the file the first one wrote and must give the same name and the
  // same bytes.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(import_theme(rig.app().environment(), text), std::string("ocean"));
    EXPECT_EQ(read_file(rig.theme_path("ocean")), text);
  }
  // A new text for an existing name replaces the file; the active document stays loaded.
  rig.store_theme("ocean", "old");
  ASSERT_TRUE(set_active_theme(rig.app(), "neon"));
  // The name begins with a built-in's name but is not equal to it, so the import accepts it.
  const std::string red = theme_text("neon-red", "#FF0000");
  EXPECT_EQ(import_theme(rig.app().environment(), red), std::string("neon-red"));
  EXPECT_EQ(read_file(rig.theme_path("neon-red")), red);
  // Importing "neon-red" must leave the neighbouring "ocean" file as it was.
  EXPECT_EQ(get_theme(rig.app().environment(), "ocean"), std::string("old"));
  // Importing doesn't activate: the loaded theme is still neon, and the single event comes from
  // set_active_theme.
  EXPECT_EQ(rig.state().shared->theme.get().value()->theme.name, "neon");
  EXPECT_EQ(rig.test().events->payloads("theme-changed"),
            std::vector<std::string>{R"({"name":"neon"})"});
  // Exactly these two files may remain, so a leftover temporary file in themes/ would fail the
  // comparison.
  const std::vector<std::string> files{"neon-red.halvex-theme.json", "ocean.halvex-theme.json"};
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(rig.themes_dir())) {
    listed.push_back(entry.path().filename());
  }
  std::ranges::sort(listed);
  EXPECT_EQ(listed, files);
}

TEST(ImportTheme, RefusesBadDocumentsBeforeWritingAnything) {
  // The text before the first bracket is 9 characters long and the error names column 9, so the
  // parser refuses at the first bracket and never descends through the 200 levels.
  std::string deep = R"({"theme":)";
  for (int i = 0; i < 200; ++i) deep += "[";
  // Far past the name rule, yet under the library's size cap.
  const std::string huge_name = theme_text(std::string(512 << 10, 'n'));
  struct Case {
    const char* name;
    std::string content;
    std::function<void(CommandRig&)> setup;
    AppError error;
  };
  const auto nothing = [](CommandRig&) {};
  // Columns count bytes from 1 and point at the end of the offending token. In the unknown key
  // case, {"theme": takes 9, the inner object 24 and the comma 1, which makes 34; the 8 bytes of
  // "colour" with its quotes end at 42. In the UTF-8 case the bad byte is the 22nd and the error
  // names 23, the closing quote.
  const Case cases[] = {
      {"built-in name", theme_text("neon"), nothing, error(kConflict, "与内置主题同名: neon")},
      {"unknown key", R"({"theme":{"name":"x","version":1},"colour":1})", nothing,
       error(kThemeInvalid,
             "主题 JSON 解析失败: unknown field `colour`, expected one of `theme`, "
             "`scenes`, `states` at line 1 column 42")},
      {"duplicate key", R"({"theme":{"name":"x","name":"y","version":1}})", nothing,
       error(kThemeInvalid, "主题 JSON 解析失败: duplicate field `name` at line 1 column 27")},
      {"not UTF-8", "{\"theme\":{\"name\":\"caf\xE9\"}}", nothing,
       error(kThemeInvalid, "主题 JSON 解析失败: invalid unicode code point at line 1 column 23")},
      {"too deep", deep, nothing,
       error(kThemeInvalid,
             "主题 JSON 解析失败: invalid type: sequence, expected struct ThemeMeta at line 1 "
             "column 9")},
      {"huge name", huge_name, nothing,
       error(kThemeInvalid, "主题校验失败: theme.name 命名非法（允许字母数字_-，≤64）")},
      {"no data home", theme_text("ocean"),
       [](CommandRig& rig) { write_file(rig.data_home(), "x"); },
       internal("File exists (os error 17)")},
      {"library path is a file", theme_text("ocean"),
       [](CommandRig& rig) {
         // The data home must exist as a directory first, or the plain file standing in for
         // themes/ could not be created.
         fs::create_directories(rig.data_home());
         write_file(rig.themes_dir(), "x");
       },
       internal("File exists (os error 17)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    c.setup(rig);
    EXPECT_EQ(import_theme(rig.app().environment(), c.content), std::unexpected(c.error));
    // Asks for a directory rather than for existence, because in the last case the path does
    // exist, as a plain file. For the refused documents it shows that the library directory wasn't
    // even created.
    EXPECT_FALSE(fs::is_directory(rig.themes_dir()));
    EXPECT_TRUE(rig.test().events->events().empty());
  }
}

// As on a full disk: the stored document keeps its text and no temporary file is left in themes/.
TEST(ImportTheme, AWriteCutShortKeepsTheStoredDocumentAndLeavesNothingBeside) {
  CommandRig rig;
  // Stored before the size limit applies, so that there is an older document to lose.
  rig.store_theme("ocean", "old");
  {
    // The theme text is longer than 16 bytes, so the write fails partway. The inner scope ends the
    // limit before the checks below.
    const test_support::FileSizeLimit limit(16);
    EXPECT_EQ(import_theme(rig.app().environment(), theme_text("ocean")),
              std::unexpected(internal("File too large (os error 27)")));
  }
  EXPECT_EQ(read_file(rig.theme_path("ocean")), "old");
  std::vector<fs::path> stored;
  for (const auto& entry : fs::directory_iterator(rig.themes_dir())) stored.push_back(entry.path());
  EXPECT_EQ(stored, std::vector<fs::path>{rig.theme_path("ocean")});
}

// The library's size cap: an import over it is refused, so every document it stores reads back; a
// stored file over it (placed by hand, or imported by an earlier version) is a read that fails,
// answered as each command answers one.
TEST(ThemeSizeCap, RefusesLargerImportsAndTakesALargerStoredFileForAFailedRead) {
  // Trailing spaces are plain JSON whitespace, so the padded text is still a valid theme of
  // exactly the given size. The size must not be below the length of the theme text, since the
  // subtraction is unsigned and would wrap.
  const auto padded = [](std::string_view name, std::size_t size) {
    std::string text = theme_text(name);
    text.append(size - text.size(), ' ');
    return text;
  };
  // The cap itself is inclusive: 1048576 bytes are accepted, 1048577 are refused.
  const std::string at_cap = padded("full", storage::kThemeDocumentCap);
  const std::string over_cap = padded("over", storage::kThemeDocumentCap + 1);
  {
    SCOPED_TRACE("import");
    CommandRig rig;
    const auto& env = rig.app().environment();
    EXPECT_EQ(import_theme(env, at_cap), std::string("full"));
    EXPECT_EQ(get_theme(env, "full"), at_cap);
    EXPECT_TRUE(set_active_theme(rig.app(), "full"));
    EXPECT_EQ(
        import_theme(env, over_cap),
        std::unexpected(error(kThemeInvalid, "主题文件过大: 1048577 字节，上限 1048576 字节")));
    EXPECT_FALSE(fs::exists(rig.theme_path("over")));
  }
  struct Case {
    const char* name;
    // Gives nullopt when the command succeeds, so a call that wrongly succeeds fails the
    // comparison with the expected error.
    std::function<std::optional<AppError>(CommandRig&)> call;
    AppError error;
  };
  // Reduces the commands' different result types to one optional error, so that a single table can
  // hold them all.
  const auto failure = [](const auto& result) -> std::optional<AppError> {
    if (result) return std::nullopt;
    return result.error();
  };
  // One oversized file, three answers: reading calls it missing, exporting passes on the system
  // error, and activating calls the theme invalid.
  const Case cases[] = {
      {"get_theme",
       [&](CommandRig& rig) { return failure(get_theme(rig.app().environment(), "over")); },
       error(kNotFound, "主题不存在: over")},
      {"export_theme",
       [&](CommandRig& rig) { return failure(rig.run(export_theme(rig.handle(), "over"))); },
       internal("File too large (os error 27)")},
      {"set_active_theme",
       [&](CommandRig& rig) { return failure(set_active_theme(rig.app(), "over")); },
       error(kThemeInvalid, "主题不存在: over")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    // Placed directly in the library, because import_theme would refuse this text.
    rig.store_theme("over", over_cap);
    EXPECT_EQ(c.call(rig), c.error);
    // A failed read must leave the active theme at "default", open no dialog and announce nothing.
    EXPECT_EQ(rig.state().shared->theme_name.get().value_or(""), "default");
    EXPECT_TRUE(rig.test().dialogs->save_requests().empty());
    EXPECT_TRUE(rig.test().events->events().empty());
  }
}

TEST(DeleteTheme, RemovesAStoredThemeFallingBackToDefaultWhenItIsActive) {
  struct Case {
    const char* name;
    std::function<void(CommandRig&)> setup;
    const char* theme;
    std::optional<AppError> error;
    // Refers to the path of "ocean" in every case, whichever theme the case asks to delete.
    bool file_kept;
    std::string active_after;
    std::vector<std::string> announced;
  };
  const auto store_ocean = [](CommandRig& rig) { rig.store_theme("ocean", theme_text("ocean")); };
  // Clears the events after activating, so that a case sees only what the deletion announces. A
  // failed ASSERT_TRUE in here leaves just the lambda, not the test.
  const auto activate_ocean = [](CommandRig& rig) {
    rig.store_theme("ocean", theme_text("ocean"));
    ASSERT_TRUE(set_active_theme(rig.app(), "ocean"));
    rig.test().events->clear();
  };
  // Deleting an inactive theme announces nothing; deleting the active one announces the switch to
  // default. The directory case has file_kept set because fs::exists is true for directories too.
  const Case cases[] = {
      {"built-in before the name rule",
       store_ocean,
       "default",
       error(kThemeBuiltin, "内置主题不可删除: default"),
       true,
       "default",
       {}},
      {"name off the rule",
       store_ocean,
       "my ocean",
       error(kBadRequest, "主题名称非法: my ocean"),
       true,
       "default",
       {}},
      {"no such file",
       store_ocean,
       "ghost",
       error(kNotFound, "主题不存在: ghost"),
       true,
       "default",
       {}},
      {"a directory is no stored theme",
       [](CommandRig& rig) { fs::create_directories(rig.theme_path("ocean")); },
       "ocean",
       error(kNotFound, "主题不存在: ocean"),
       true,
       "default",
       {}},
      {"inactive theme", store_ocean, "ocean", std::nullopt, false, "default", {}},
      {"active theme: default first",
       activate_ocean,
       "ocean",
       std::nullopt,
       false,
       "default",
       {R"({"name":"default"})"}},
      {"active name unreadable",
       [&](CommandRig& rig) {
         store_ocean(rig);
         // The deletion must know the active name before it may remove a file, so it stops here
         // with the file kept. The name stays unreadable afterwards, which is why active_after is
         // the empty fallback of value_or.
         poison(rig.state().shared->theme_name);
       },
       "ocean",
       internal("theme_name 锁"),
       true,
       "",
       {}},
      {"falling back to default fails",
       [&](CommandRig& rig) {
         activate_ocean(rig);
         // A directory with something in it takes the place of config.json, so saving the fallback
         // fails. The stored file is kept and nothing is announced, yet the active name in memory
         // already reads "default".
         fs::remove(rig.config_path());
         fs::create_directories(rig.config_path() / "inside");
       },
       "ocean",
       internal("Is a directory (os error 21)"),
       true,
       "default",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    c.setup(rig);

    const auto deleted = delete_theme(rig.app(), c.theme);

    if (c.error) {
      EXPECT_EQ(deleted, std::unexpected(*c.error));
    } else {
      EXPECT_TRUE(deleted);
    }
    EXPECT_EQ(fs::exists(rig.theme_path("ocean")), c.file_kept);
    EXPECT_EQ(rig.state().shared->theme_name.get().value_or(""), c.active_after);
    EXPECT_EQ(rig.test().events->payloads("theme-changed"), c.announced);
  }
}

TEST(ExportTheme, RefusesBeforeTheDialogAndWritesTheStoredTextWhereTheUserChose) {
  // The extra newline sets the stored text apart from what theme_text builds, so the export has to
  // copy the file's bytes and not rebuild the document.
  const std::string stored = theme_text("ocean") + "\n";
  struct Case {
    const char* name;
    const char* theme;
    std::function<void(CommandRig&)> setup;
    std::optional<DialogAnswer> answer;    // nothing: no dialog may be shown
    Result<std::string, AppError> result;  // the result's JSON
    std::optional<fs::path> written;       // relative to the temporary root
  };
  const auto store = [&](CommandRig& rig) { rig.store_theme("ocean", stored); };
  // The path stays relative, because the temporary root is known only once the case's rig exists.
  const auto chosen = [](const char* relative) -> std::optional<DialogAnswer> {
    return DialogAnswer{fs::path(relative)};
  };
  // The refusals come before any dialog: name off the rule, built-in, no file, text that doesn't
  // parse. If the chosen file name is not UTF-8, the file is still written there, but the answer
  // carries the suggested name instead.
  const Case cases[] = {
      {"name off the rule first", "../ocean", store, std::nullopt,
       std::unexpected(error(kBadRequest, "主题名称非法: ../ocean")), std::nullopt},
      {"built-in", "neon", store, std::nullopt,
       std::unexpected(error(kThemeBuiltin, "内置主题不可导出: neon")), std::nullopt},
      {"no stored file", "ghost", store, std::nullopt,
       std::unexpected(error(kNotFound, "主题不存在: ghost")), std::nullopt},
      {"stored text no longer valid", "ocean",
       [](CommandRig& rig) { rig.store_theme("ocean", "{}"); }, std::nullopt,
       std::unexpected(
           error(kThemeInvalid, "主题 JSON 解析失败: missing field `theme` at line 1 column 1")),
       std::nullopt},
      {"stored path unreadable", "ocean",
       [](CommandRig& rig) { fs::create_directories(rig.theme_path("ocean")); }, std::nullopt,
       std::unexpected(internal("Is a directory (os error 21)")), std::nullopt},
      {"no data home", "ocean", [](CommandRig& rig) { write_file(rig.data_home(), "x"); },
       std::nullopt, std::unexpected(internal("File exists (os error 17)")), std::nullopt},
      {"cancelled", "ocean", store, DialogAnswer{std::nullopt},
       std::string(R"({"status":"cancelled","fileName":null})"), std::nullopt},
      {"exported", "ocean", store, chosen("out/ocean-copy.json"),
       std::string(R"({"status":"exported","fileName":"ocean-copy.json"})"), "out/ocean-copy.json"},
      {"file name not UTF-8", "ocean", store, chosen("out/\xFF.json"),
       std::string(R"({"status":"exported","fileName":"ocean.halvex-theme.json"})"),
       "out/\xFF.json"},
      {"location without a file path", "ocean", store,
       DialogAnswer{std::unexpected(DialogError{"所选位置不是本地文件"})},
       std::unexpected(internal("所选位置不是本地文件")), std::nullopt},
      {"folder gone", "ocean", store, chosen("gone/ocean.json"),
       std::unexpected(internal("No such file or directory (os error 2)")), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    c.setup(rig);
    // Only out/ is created, which is what makes the choice of gone/ocean.json fail.
    fs::create_directories(rig.test().home.root() / "out");
    if (c.answer) {
      DialogAnswer answer = *c.answer;
      // The first test asks whether the dialog answered without an error, the second whether a
      // path was chosen. Only then is it joined to the root, so "out/ocean-copy.json" becomes a
      // path in this rig's home; a cancelled or failed answer goes in unchanged.
      if (answer && *answer) *answer = rig.test().home.root() / **answer;
      rig.test().dialogs->script(std::move(answer));
    }

    auto exported = rig.run(export_theme(rig.handle(), c.theme));

    if (c.result) {
      ASSERT_TRUE(exported) << exported.error().debug();
      EXPECT_EQ(exported->to_json().dump(), *c.result);
    } else {
      EXPECT_EQ(exported, std::unexpected(c.result.error()));
    }
    const auto requests = rig.test().dialogs->save_requests();
    // A case without a scripted answer must have been refused before the dialog. The ASSERT also
    // guards requests[0] below.
    ASSERT_EQ(requests.size(), c.answer ? 1U : 0U);
    if (c.answer) {
      EXPECT_EQ(requests[0].file_name, "ocean.halvex-theme.json");
      ASSERT_EQ(requests[0].filters.size(), 1U);
      EXPECT_EQ(requests[0].filters[0].name, "Halvex 主题");
      EXPECT_EQ(requests[0].filters[0].extensions, std::vector<std::string>{"json"});
    }
    if (c.written) {
      EXPECT_EQ(read_file(rig.test().home.root() / *c.written), stored);
    }
  }
}

// Finishes as soon as it is run, so it completes only if a worker is there to run it.
asio::awaitable<bool> free_worker() {
  co_return true;
}

TEST(ExportTheme, WaitsForTheUserWithoutHoldingAWorker) {
  // With a single worker, an export that blocked its thread while the dialog is open would leave
  // nothing to run other tasks.
  CommandRig rig({.runtime = {1, 1}});
  rig.store_theme("ocean", theme_text("ocean"));
  // Started with a future rather than rig.run, because this thread has to go on and answer the
  // dialog.
  auto exported =
      asio::co_spawn(rig.app().executor(), export_theme(rig.handle(), "ocean"), asio::use_future);
  // Without this wait the probe below could run before the export reached its dialog and would
  // prove nothing.
  rig.test().dialogs->wait_for_shown(1);
  // The only worker is free while the dialog is open.
  EXPECT_TRUE(rig.run(free_worker()));
  const fs::path target = rig.test().home.root() / "picked.json";
  ASSERT_TRUE(rig.test().dialogs->answer_open_dialog(DialogAnswer{target}));
  // The bounded wait turns a stuck export into a failure; after it, get() returns at once.
  ASSERT_EQ(exported.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(exported.get(),
            (ExportThemeResult{ExportThemeResult::Status::Exported, "picked.json"}));
  EXPECT_EQ(read_file(target), theme_text("ocean"));
}

TEST(ThemeNames, NamesOffTheRuleNeverReachAFile) {
  // The explicit length keeps the NUL inside the string; without it the string would end after
  // "a".
  const std::string nul("a\0b", 3);
  // One character past the limit of 64.
  const std::string long_name(65, 'a');
  struct Case {
    std::string name;
    std::optional<fs::path> sentinel;  // where a joined path would have led (relative to data)
  };
  // Each sentinel lies where simple joining would lead. From themes/, "../x" climbs to the data
  // home, and a path handed on as a C string ends at the NUL, leaving themes/a. The absolute path
  // has no sentinel because it points outside the data home.
  const Case cases[] = {
      {"/etc/passwd", std::nullopt},
      {"../x", "x.halvex-theme.json"},
      {nul, "themes/a"},
      {"a/b", "themes/a/b.halvex-theme.json"},
      {"", "themes/.halvex-theme.json"},
      {long_name, "themes/" + long_name + ".halvex-theme.json"},
  };
  // A valid theme, so a command that did reach the file would succeed and not merely fail with
  // another error.
  const std::string sentinel = theme_text("sentinel");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    fs::create_directories(rig.themes_dir());
    if (c.sentinel) {
      // "a/b" needs the directory themes/a before its sentinel can be written.
      fs::create_directories((rig.data_home() / *c.sentinel).parent_path());
      write_file(rig.data_home() / *c.sentinel, sentinel);
    }

    // The same bad name is answered differently by each command: missing when read, invalid when
    // activated, a bad request when deleted or exported.
    EXPECT_EQ(get_theme(rig.app().environment(), c.name),
              std::unexpected(error(kNotFound, "主题不存在: " + c.name)));
    EXPECT_EQ(set_active_theme(rig.app(), c.name),
              std::unexpected(error(kThemeInvalid, "主题不存在: " + c.name)));
    EXPECT_EQ(delete_theme(rig.app(), c.name),
              std::unexpected(error(kBadRequest, "主题名称非法: " + c.name)));
    EXPECT_EQ(rig.run(export_theme(rig.handle(), c.name)),
              std::unexpected(error(kBadRequest, "主题名称非法: " + c.name)));

    // Shows that neither the deletion nor another command touched the file outside the rule.
    if (c.sentinel) {
      EXPECT_EQ(read_file(rig.data_home() / *c.sentinel), sentinel);
    }
    EXPECT_EQ(rig.theme_name(), "default");
    EXPECT_TRUE(rig.test().dialogs->save_requests().empty());
    EXPECT_TRUE(rig.test().events->events().empty());
  }
}

// The rows share one rig and depend on their order: "lagoon" is imported and then deleted, so
// get_themes lists only "ocean" after the built-ins. The cancelled dialog answer scripted below
// serves the export_theme row.
TEST(ThemeCommandRows, AnswerThePageInTheirJsonForms) {
  CommandRig rig;
  const CommandBodies bodies = program_command_bodies(rig.test().device);
  rig.store_theme("ocean", theme_text("ocean"));
  rig.test().dialogs->script(DialogAnswer{std::nullopt});
  struct Case {
    const char* command;
    std::string args;
    test_support::Answer answer;
  };
  // get_theme answers with the theme's text as a JSON string, not as a nested object, hence the
  // extra encoding.
  const Case cases[] = {
      {"get_theme", R"({"name":"ocean"})", {true, nlohmann::json(theme_text("ocean")).dump()}},
      {"import_theme",
       nlohmann::json{{"content", theme_text("lagoon")}}.dump(),
       {true, R"("lagoon")"}},
      {"delete_theme", R"({"name":"lagoon"})", {true, R"({"ok":true})"}},
      {"export_theme", R"({"name":"ocean"})", {true, R"({"status":"cancelled","fileName":null})"}},
      {"get_themes",
       "{}",
       {true, R"([{"name":"default","builtin":true},{"name":"minimal","builtin":true},)"
              R"({"name":"neon","builtin":true},{"name":"nature","builtin":true},)"
              R"({"name":"aurora","builtin":true},{"name":"focus","builtin":true},)"
              R"({"name":"ocean","builtin":false}])"}},
      {"set_active_theme",
       R"({"name":"ghost"})",
       {false, R"({"code":"THEME_INVALID","message":"主题不存在: ghost"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    test_support::AnswerBox box;
    // Dispatching only hands the command over; the answer comes through the box, so the next line
    // waits for it.
    ASSERT_TRUE(dispatch_command(bodies, rig.handle(), c.command, c.args, box.reply()));
    EXPECT_EQ(box.wait(), c.answer);
  }
}

}  // namespace
}  // namespace halvex_lib::commands
