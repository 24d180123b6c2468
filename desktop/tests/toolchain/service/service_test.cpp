/*
 * Checks when the toolchain service resolves again, what it keeps in memory and in toolchain.json,
 * and how it refuses edits. The tests mostly observe this from outside: the count of resolver
 * calls tells a cached answer from a new check, and the document given to the resolver shows what
 * the service holds in memory. Forcing one more status call is therefore the way to read memory,
 * and load reads the file to compare. Tests that depend on an exact interleaving step the queues
 * by hand; the others run on a real runtime.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "support/log_capture.hpp"
#include "support/toolchain_fakes.hpp"
#include "support/toolchain_fixtures.hpp"
#include "toolchain/service/service_rig.hpp"
#include "toolchain/service/toolchain_service.hpp"
#include "toolchain/store.hpp"

namespace halvex_lib::toolchain {

using halvex_core::Result;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvex_core::logging::Level;
using halvex_core::test_support::LogCapture;
using test_support::make_fake_node;
using test_support::ResolveCall;
using test_support::ScriptedResolver;
using test_support::ServiceRig;
using test_support::SteppedService;
using test_support::write_file;

// Returns a reference into the result, which must therefore outlive it. EXPECT_FALSE does not stop
// the caller, so an unexpected success throws here before error() is touched; an error of another
// kind makes std::get throw, which also fails the test.
template <class T>
const T& error_as(const Result<ToolchainStatus, ToolchainError>& result) {
  EXPECT_FALSE(result.has_value());
  if (result) throw std::runtime_error("expected a failure");
  return std::get<T>(result.error().kind);
}

// Sets the file's modification time `seconds` away from what it is.
void shift_mtime(const fs::path& path, int seconds) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // utimensat sets both times at once, access time first, so the current access time is passed
  // back unchanged.
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Shows that callers who asked before a resolution ended are all answered by it, although each of
// them forced a check. The missing outcome carries the call number in its check time, so equal
// times prove one shared result.
TEST(ToolchainServiceStatus, ConcurrentForcedCallsShareOneResolutionAndItsCheckTime) {
  for (const int callers : {2, 50}) {
    SCOPED_TRACE(callers);
    ServiceRig rig(test_support::missing_outcome);
    rig.start();
    // Held before the first call is spawned, so the resolution cannot end while callers are still
    // arriving.
    rig.resolver.hold();
    std::vector<std::future<ToolchainStatus>> calls;
    for (int i = 0; i < callers; ++i) calls.push_back(rig.spawn(rig.service->status(true)));
    // Every caller has taken its request time, and the first one's resolution is running.
    rig.clock.wait_for_calls(callers);
    // Released too early, the resolution could end before a late caller had asked, and that caller
    // would start a second one and break the count of 1.
    rig.resolver.wait_for_calls(1);
    rig.resolver.release();
    std::vector<std::string> checked;
    for (auto& call : calls) checked.push_back(ServiceRig::get(call).checked_at);
    EXPECT_EQ(rig.resolver.calls(), 1);
    // Compares with a list that repeats the first time, so one caller with a different time is
    // enough to fail.
    EXPECT_EQ(checked, std::vector<std::string>(callers, checked.front()));

    // A forced call made after that resolution ended resolves again.
    EXPECT_NE(rig.run(rig.service->status(true)).checked_at, checked.front());
    EXPECT_EQ(rig.resolver.calls(), 2);
  }
}

// With no chain there are no files to watch, so unforced calls keep the cached status however
// often they come.
TEST(ToolchainServiceStatus, AStatusWithoutAChainIsServedUntilAForcedCall) {
  ServiceRig rig(test_support::missing_outcome);
  rig.start();
  const ToolchainStatus first = rig.run(rig.service->status(false));
  EXPECT_EQ(first.state, ToolchainState::NodeMissing);
  // A Node.js installed meanwhile is not looked for: nothing of the last check changed.
  make_fake_node(rig.tmp / "bin/node");
  EXPECT_EQ(rig.run(rig.service->status(false)), first);
  EXPECT_EQ(rig.run(rig.service->status(false)), first);
  EXPECT_EQ(rig.resolver.calls(), 1);
  // The state is still NodeMissing; the two differ in the check time, which now comes from call 2.
  EXPECT_NE(rig.run(rig.service->status(true)), first);
  EXPECT_EQ(rig.resolver.calls(), 2);
}

// A cached ready chain is reused only while its files look the same. Each case gets a fresh rig
// and alters one file in another way, and the next unforced call must go to the resolver again.
TEST(ToolchainServiceStatus, AChangedFileOfTheChainMakesTheNextUnforcedCallResolve) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> change;
  };
  const Case cases[] = {
      {"node touched", [](const fs::path& dir) { shift_mtime(dir / "node", 5); }},
      {"npm resized, its time kept",
       [](const fs::path& dir) {
         // The size goes from 0 to 5 bytes while the old modification time is put back, so a
         // comparison of modification times alone would miss this change.
         struct stat st {};
         ASSERT_EQ(::stat((dir / "npm").c_str(), &st), 0);
         write_file(dir / "npm", "grown");
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "npm").c_str(), times, 0), 0);
       }},
      {"adapter script deleted", [](const fs::path& dir) { fs::remove(dir / "cli.js"); }},
      {"adapter launcher replaced by a link to another file",
       [](const fs::path& dir) {
         // The path stays the same, but following the link now leads to 17 bytes where the
         // launcher had none.
         write_file(dir / "other", "a longer launcher");
         fs::remove(dir / "halvex-adapter");
         fs::create_symlink(dir / "other", dir / "halvex-adapter");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig rig(test_support::ready_outcome);
    rig.start();
    const ToolchainStatus first = rig.run(rig.service->status(false));
    // Establishes that the cache is in use before the change; otherwise the second resolution
    // below would prove nothing.
    EXPECT_EQ(rig.run(rig.service->status(false)), first);
    EXPECT_EQ(rig.resolver.calls(), 1);
    c.change(rig.chain_dir());
    EXPECT_NE(rig.run(rig.service->status(false)), first);
    EXPECT_EQ(rig.resolver.calls(), 2);
  }
}

// An exception from the resolver becomes a status and one error log line instead of reaching the
// caller. That status is cached like any other, so a broken resolver is not run again by each
// unforced call.
TEST(ToolchainServiceStatus, AFailedResolutionTaskGivesACheckingStatusThatIsCached) {
  LogCapture logs;
  ServiceRig rig(
      [](const ResolveCall&) -> ResolveOutcome { throw std::runtime_error("discovery blew up"); });
  rig.start();
  const ToolchainStatus status = rig.run(rig.service->status(true));
  EXPECT_EQ(status.state, ToolchainState::Checking);
  EXPECT_EQ(status.summary, "工具链解析异常: discovery blew up");
  ASSERT_EQ(status.issues.size(), 1u);
  EXPECT_EQ(status.issues[0].code, IssueCode::Internal);
  EXPECT_EQ(status.issues[0].message, "discovery blew up");
  EXPECT_EQ(logs.messages(Level::Error),
            std::vector<std::string>{"工具链解析任务失败: discovery blew up"});
  EXPECT_EQ(rig.run(rig.service->status(false)), status);
  // The resolver counts a call before its script throws, so a retry would have shown up here as 2.
  EXPECT_EQ(rig.resolver.calls(), 1);
}

// Covers a resolution that is destroyed in the queue without having run. The waiting caller must
// still get an answer, and it is the same kind of status as for a throwing resolver.
TEST(ToolchainServiceStatus, AResolutionThatItsPoolDropsGivesTheCheckingStatus) {
  LogCapture logs;
  SteppedService stepped(test_support::ready_outcome);
  auto done = stepped.spawn(stepped.service->status(true));
  // Brings the call as far as its wait for the pool; the resolution is queued there but has not
  // started.
  stepped.step_tasks();
  stepped.drop_pool();
  // With the pool gone, finish steps the tasks alone, so the answer cannot come from the resolver.
  const ToolchainStatus status = stepped.finish(done);
  EXPECT_EQ(status.state, ToolchainState::Checking);
  EXPECT_EQ(status.summary, "工具链解析异常: 后台任务已取消");
  EXPECT_EQ(logs.messages(Level::Error),
            std::vector<std::string>{"工具链解析任务失败: 后台任务已取消"});
  EXPECT_EQ(stepped.resolver.calls(), 0);
}

// Walks one service through the life of a store that does not parse: checks still work but save
// nothing, edits are refused with the load warning, and a reset replaces the file and lifts the
// protection.
TEST(ToolchainServiceStore, AProtectedStoreIsNeitherWrittenNorEditedUntilTheReset) {
  ServiceRig rig(test_support::recording_outcome);
  fs::create_directories(rig.data_home());
  // A lone brace is not valid JSON, and it is short enough to see below that the file was left
  // alone.
  write_file(rig.data_home() / "toolchain.json", "{");
  rig.start();

  const ToolchainStatus status = rig.run(rig.service->status(true));
  ASSERT_EQ(rig.resolver.given().size(), 1u);
  const auto first = rig.resolver.given()[0];
  EXPECT_TRUE(first.store_invalid);
  ASSERT_TRUE(first.warning);
  EXPECT_TRUE(
      first.warning->starts_with("toolchain.json 无法解析，已按默认配置继续（原文件未修改）: "))
      << *first.warning;
  // The recorded selection is dropped: the file stays, and memory keeps the loaded document.
  EXPECT_EQ(test_support::read_file(rig.data_home() / "toolchain.json"), "{");
  EXPECT_EQ(rig.run(rig.service->status(true)).state, status.state);
  // recording_outcome returned a document with a node selection for call 1; had the service kept
  // it, call 2 would have been given that one and not the default.
  EXPECT_EQ(rig.resolver.given()[1].document, ToolchainDocument{});

  ToolchainOverrides patch;
  // The file exists, so the refusals below come from the state of the store and not from a bad
  // path.
  patch.node = rig.chain_file("node").native();
  const auto set = rig.run(rig.service->set_overrides(patch));
  EXPECT_EQ(error_as<ToolchainError::StoreInvalid>(set).text, *first.warning);
  const auto picked = rig.run(rig.service->select_executable(ToolKind::Node, patch.node.value()));
  EXPECT_EQ(error_as<ToolchainError::StoreInvalid>(picked).text, *first.warning);
  // Still the two forced checks: a refused edit ends before any resolution.
  EXPECT_EQ(rig.resolver.calls(), 2);

  const auto reset = rig.run(rig.service->reset_overrides());
  ASSERT_TRUE(reset.has_value());
  // The reset resolves by itself, and that call already sees the store without its warning.
  EXPECT_EQ(rig.resolver.calls(), 3);
  const auto after = rig.resolver.given()[2];
  EXPECT_FALSE(after.store_invalid);
  EXPECT_EQ(after.warning, std::nullopt);
  // The reset wrote a clean document, and the resolution after it recorded its selection.
  const auto loaded = load(rig.data_home());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->store_invalid);
  EXPECT_TRUE(loaded->document.selected.node.has_value());
  // The same patch that was refused before the reset is accepted now.
  EXPECT_TRUE(rig.run(rig.service->set_overrides(patch)).has_value());
}

// Here the file cannot be read at all, as opposed to not parsing. The service logs that once, goes
// on with defaults and protects the store just the same.
TEST(ToolchainServiceStore, AStoreThatCannotBeReadIsLoggedAndProtected) {
  LogCapture logs;
  ServiceRig rig(test_support::missing_outcome);
  // A directory under the file's name makes the read fail without relying on permissions, which
  // root would bypass.
  fs::create_directories(rig.data_home() / "toolchain.json");
  rig.start();
  const auto warnings = logs.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with(
      "toolchain.json 读取失败，按默认配置继续: 读取 toolchain.json 失败: "))
      << warnings[0];
  const auto writable = rig.run(rig.service->ensure_store_writable());
  ASSERT_FALSE(writable.has_value());
  const std::string text = std::get<ToolchainError::StoreInvalid>(writable.error().kind).text;
  // The log line is a prefix followed by the error text, and that same text must come back from
  // the refusal and reach the resolver as its warning.
  EXPECT_TRUE(warnings[0].ends_with(text));
  rig.run(rig.service->status(true));
  EXPECT_EQ(rig.resolver.given()[0].warning, text);
  EXPECT_TRUE(rig.resolver.given()[0].store_invalid);
}

// Uses the factory make_toolchain_service instead of a rig, with an environment that yields no
// home directory. Creation must still succeed, with a protected store whose refusal gives the
// reason that was logged.
TEST(ToolchainServiceStore, WithoutADataHomeTheProgramsServiceStartsProtected) {
  LogCapture logs;
  halvex_lib::Runtime runtime(halvex_lib::RuntimeOptions{1, 1});
  const auto service = make_toolchain_service(storage::Environment::fixed({}, std::nullopt),
                                              runtime.blocking_executor());
  EXPECT_EQ(
      logs.messages(Level::Warn),
      std::vector<std::string>{"toolchain.json 读取失败，按默认配置继续: 无法确定用户家目录"});
  auto done =
      asio::co_spawn(runtime.executor(), service->ensure_store_writable(), asio::use_future);
  const auto writable = ServiceRig::get(done);
  ASSERT_FALSE(writable.has_value());
  EXPECT_EQ(std::get<ToolchainError::StoreInvalid>(writable.error().kind).text,
            "无法确定用户家目录");
}

// A save that fails must not leave memory ahead of the file. This holds for a selection recorded
// by a check, where the failure is just logged, and for edits, where it is returned to the caller.
TEST(ToolchainServiceStore, FailedSavesLeaveMemoryAsItWas) {
  LogCapture logs;
  ServiceRig rig(test_support::recording_outcome);
  // A file where a directory of the data home's path should be: every save fails (ENOTDIR),
  // also for root.
  write_file(rig.tmp / "blocker", "");
  rig.start(rig.tmp / "blocker/data");

  const ToolchainStatus first = rig.run(rig.service->status(true));
  EXPECT_EQ(first.state, ToolchainState::Ready);
  const auto warnings = logs.messages(Level::Warn);
  // One warning, from saving the selection that the check recorded; the status itself is still
  // Ready.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("toolchain.json 写入失败（保留内存态）: ")) << warnings[0];
  rig.run(rig.service->status(true));
  // Memory was not given the document that could not be saved, so the second check starts from the
  // default again.
  EXPECT_EQ(rig.resolver.given()[1].document, ToolchainDocument{});

  ToolchainOverrides patch;
  patch.node = rig.chain_file("node").native();
  const auto set = rig.run(rig.service->set_overrides(patch));
  // The edit fails for the same cause as the save before it, so its text equals the end of that
  // warning.
  EXPECT_TRUE(warnings[0].ends_with(error_as<ToolchainError::Message>(set).text));
  const auto reset = rig.run(rig.service->reset_overrides());
  EXPECT_TRUE(std::holds_alternative<ToolchainError::Message>(reset.error().kind));
  // Neither edit dropped the cache nor changed the document.
  rig.run(rig.service->status(false));
  // The two checks above made 2 calls; a third would mean that a failed edit had thrown the cached
  // status away.
  EXPECT_EQ(rig.resolver.calls(), 2);
  rig.run(rig.service->status(true));
  EXPECT_EQ(rig.resolver.given()[2].document, ToolchainDocument{});
}

// Forces the overlap in which a check could save an older copy of the document over a new
// override. If the edit did not keep the lock while its save waits, the check could take its copy
// without the override and write that back.
TEST(ToolchainServiceStore, AnEditSavesUnderTheLockSoACheckCannotWriteOverIt) {
  // Checks record a new selection until a Node.js override is set, which then fails (no chain,
  // nothing recorded): the override must survive in the file as well as in memory.
  SteppedService stepped([](const ResolveCall& call) {
    // The document decides the outcome: one without the override would record a selection and so
    // betray a check that worked on an old copy.
    return call.document.overrides.node ? test_support::missing_outcome(call)
                                        : test_support::recording_outcome(call);
  });
  ToolchainOverrides patch;
  patch.node = stepped.chain_file("node").native();
  // The edit has taken its copy and its save waits in the pool when a forced check comes.
  auto edit = stepped.spawn(stepped.service->set_overrides(patch));
  stepped.step_tasks();
  auto check = stepped.spawn(stepped.service->status(true));
  stepped.step_tasks();
  const auto edited = stepped.finish(edit);
  // The edit is saved first and checked afterwards; the missing outcome then makes it fail,
  // although the override stays.
  EXPECT_TRUE(std::holds_alternative<ToolchainError::OverrideInvalid>(edited.error().kind));
  stepped.finish(check);

  const auto on_disk = load(stepped.data_home());
  ASSERT_TRUE(on_disk.has_value());
  EXPECT_EQ(on_disk->document.overrides.node, patch.node);
  // One more check hands the resolver the document in memory, which can then be compared with the
  // file. It sees the override, so it records nothing itself.
  auto last = stepped.spawn(stepped.service->status(true));
  stepped.finish(last);
  EXPECT_EQ(stepped.resolver.given().back().document, on_disk->document);
}

// Looks for lost updates without a fixed order: 20 forced checks and 20 edits overlap on the
// runtime, and both kinds save documents. Afterwards file and memory must agree, whichever edit
// came last.
TEST(ToolchainServiceStore, ManyEditsAndChecksAtOnceEndWithFileAndMemoryEqual) {
  ServiceRig rig(test_support::recording_outcome);
  rig.start();
  std::vector<std::future<Result<ToolchainStatus, ToolchainError>>> edits;
  std::vector<std::future<ToolchainStatus>> checks;
  for (int i = 0; i < 20; ++i) {
    ToolchainOverrides patch;
    // A file of its own for each edit, node0 to node19, so the patches differ.
    patch.node = rig.chain_file("node" + std::to_string(i)).native();
    checks.push_back(rig.spawn(rig.service->status(true)));
    edits.push_back(rig.spawn(rig.service->set_overrides(patch)));
  }
  for (auto& edit : edits) EXPECT_TRUE(ServiceRig::get(edit).has_value());
  for (auto& check : checks) ServiceRig::get(check);

  // Read before the next check, because recording_outcome makes that check save yet another
  // selection and time, while the resolver was given the document from before it.
  const auto on_disk = load(rig.data_home());
  ASSERT_TRUE(on_disk.has_value());
  rig.run(rig.service->status(true));
  const ToolchainDocument in_memory = rig.resolver.given().back().document;
  EXPECT_EQ(on_disk->document, in_memory);
  EXPECT_EQ(in_memory.mode, ToolchainMode::Manual);
  // Which of the 20 paths won is left open, since the order of the edits is not fixed.
  EXPECT_TRUE(in_memory.overrides.node.has_value());
}

// An edit can return an error and still be in force. The refusal reports the result of the check
// that follows the save, so a caller must not take the error to mean that the file is unchanged.
TEST(ToolchainServiceEdits, SetOverridesKeepsWhatItSavedWhenTheCheckThenRefusesIt) {
  ServiceRig rig(test_support::missing_outcome);
  rig.start();
  ToolchainOverrides patch;
  patch.node = rig.chain_file("node").native();
  patch.adapter = rig.chain_file("cli.js").native();
  const auto result = rig.run(rig.service->set_overrides(patch));
  const auto& refused = error_as<ToolchainError::OverrideInvalid>(result);
  // The patch names two tools, and the one that is reported is the node, with its own path and the
  // message of its issue.
  EXPECT_EQ(refused, (ToolchainError::OverrideInvalid{*patch.node, "未在任何已知位置发现 Node.js",
                                                      ToolKind::Node}));
  const auto loaded = load(rig.data_home());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->document.mode, ToolchainMode::Manual);
  // Both overrides are in the file, the refused node as well as the adapter.
  EXPECT_EQ(loaded->document.overrides, patch);

  // A kind without an issue of its own is refused with the generic reason.
  ServiceRig quiet([](const ResolveCall& call) {
    ResolveOutcome outcome = test_support::missing_outcome(call);
    outcome.status.issues.clear();
    return outcome;
  });
  quiet.start();
  ToolchainOverrides npm_only;
  npm_only.npm = quiet.chain_file("npm").native();
  const auto generic = quiet.run(quiet.service->set_overrides(npm_only));
  EXPECT_EQ(error_as<ToolchainError::OverrideInvalid>(generic).reason, "验证失败");
}

// The chain must come from the check that the call itself made. If it were read from the cache
// after the check, the pick's edit could have dropped it in between, and a successful check would
// return no chain.
TEST(ToolchainServiceEdits, ResolvedForWriteTakesTheChainOfItsOwnCheck) {
  SteppedService stepped(test_support::ready_outcome);
  const fs::path node = make_fake_node(stepped.tmp / "picked/node");
  // A pick is being validated in the pool while a check for a write starts; the pick's edit then
  // lands right after that check, before the caller could look at the cache again.
  auto pick = stepped.spawn(stepped.service->select_executable(ToolKind::Node, node));
  // Starting the pick first puts its validation into the pool ahead of the check's resolution.
  stepped.step_tasks();
  auto chain = stepped.spawn(stepped.service->resolved_for_write(false));
  stepped.step_tasks();
  // One step runs what is ready in the pool, while the waiting tasks cannot go on until finish
  // steps their own queue.
  stepped.step_pool();
  const auto got = stepped.finish(chain);
  ASSERT_TRUE(got.has_value());
  // The value is a pointer, so success alone would not show that there is a chain.
  EXPECT_TRUE(*got);
  EXPECT_TRUE(stepped.finish(pick).has_value());
}

// Tells apart the three answers to a caller that wants to write: a chain, a refusal that carries
// the status, and a refusal for a protected store. Having a chain is not enough for the last, and
// a missing adapter matters only if the caller requires one.
TEST(ToolchainServiceEdits, ResolvedForWriteRefusals) {
  struct Case {
    const char* name;
    ScriptedResolver::Make make;
    bool require_adapter;
    const char* error;  // "StoreInvalid", "NotReady" or nothing
  };
  const auto without_adapter = [](const ResolveCall& call) {
    ResolveOutcome outcome = test_support::ready_outcome(call);
    // A copy of the ready chain loses its adapter and replaces the original, so node and npm stay
    // usable.
    auto chain = std::make_shared<ResolvedToolchain>(*outcome.resolved);
    chain->adapter.reset();
    outcome.resolved = chain;
    outcome.status.state = ToolchainState::AdapterMissing;
    return outcome;
  };
  const auto protected_store = [](const ResolveCall& call) {
    ResolveOutcome outcome = test_support::ready_outcome(call);
    // The state says protected although the outcome still holds a full chain, so the state has to
    // win over the chain.
    outcome.status.state = ToolchainState::StoreInvalid;
    outcome.status.summary = "受保护的摘要";
    return outcome;
  };
  const Case cases[] = {
      {"ready", test_support::ready_outcome, true, nullptr},
      {"no chain", test_support::missing_outcome, false, "NotReady"},
      {"no adapter, none required", without_adapter, false, nullptr},
      {"no adapter, one required", without_adapter, true, "NotReady"},
      {"protected, with a chain", protected_store, false, "StoreInvalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig rig(c.make);
    rig.start();
    const auto got = rig.run(rig.service->resolved_for_write(c.require_adapter));
    // The null case comes first because building a string_view from a null pointer is undefined.
    if (c.error == nullptr) {
      ASSERT_TRUE(got.has_value());
      EXPECT_TRUE(*got);
    } else if (std::string_view(c.error) == "NotReady") {
      ASSERT_FALSE(got.has_value());
      const auto& status = std::get<ToolchainError::NotReady>(got.error().kind).status;
      // The refusal carries the status of the first resolution, the one made for this very call.
      EXPECT_EQ(status.checked_at, test_support::checked_at_of(1));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(std::get<ToolchainError::StoreInvalid>(got.error().kind).text, "受保护的摘要");
    }
  }
}

// A pick is validated before it is saved. Refused picks must cause no resolution, and an accepted
// one is stored as the file that its links lead to, so that the override does not depend on the
// link.
TEST(ToolchainServiceEdits, SelectExecutableStoresACanonicalPathOnlyOnceItValidates) {
  ServiceRig rig(test_support::ready_outcome);
  rig.start();
  const fs::path old_node = make_fake_node(rig.tmp / "old/node", {"v18.19.0"});
  const fs::path good_node = make_fake_node(rig.tmp / "good/bin/node", {"v22.1.0"});
  test_support::make_link(good_node, rig.tmp / "links/node");
  struct Case {
    const char* name;
    fs::path picked;
    std::optional<ToolchainError::OverrideInvalid> refused;
  };
  // The refused cases come first and the good one last, all on one service, so the good pick also
  // shows that the refusals left it usable. In the NUL case a C call would stop at the NUL and
  // find the good node, so the path must be refused as a whole.
  const Case cases[] = {
      {"too old", old_node,
       ToolchainError::OverrideInvalid{
           old_node.native(), "Node.js 18.19.0 低于最低要求 20（设计方案 §2.2）", ToolKind::Node}},
      {"missing", rig.tmp / "none/node",
       ToolchainError::OverrideInvalid{(rig.tmp / "none/node").native(),
                                       "无法解析路径: No such file or directory (os error 2)",
                                       ToolKind::Node}},
      {"holding a NUL", fs::path(good_node.native() + std::string(1, '\0') + "x"),
       ToolchainError::OverrideInvalid{good_node.native() + std::string(1, '\0') + "x",
                                       "文件不存在", ToolKind::Node}},
      {"a link to a good one", rig.tmp / "links/node", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = rig.resolver.calls();
    const auto result = rig.run(rig.service->select_executable(ToolKind::Node, c.picked));
    if (c.refused) {
      EXPECT_EQ(error_as<ToolchainError::OverrideInvalid>(result), *c.refused);
      // An unchanged count shows that the pick was turned down before the service looked at the
      // whole chain.
      EXPECT_EQ(rig.resolver.calls(), before);
      continue;
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(rig.resolver.calls(), before + 1);
    const ToolchainDocument memory = rig.resolver.given().back().document;
    // The link was picked, but the target is what the next resolution is given.
    EXPECT_EQ(memory.overrides.node, good_node.native());
    EXPECT_EQ(memory.mode, ToolchainMode::Manual);
  }
}

// A reset goes back to automatic mode and drops overrides and selections, yet the time of the last
// resolution survives.
TEST(ToolchainServiceEdits, ResetClearsChoicesButKeepsTheCheckTime) {
  ServiceRig rig(test_support::recording_outcome);
  rig.start();
  ToolchainOverrides patch;
  patch.npm = rig.chain_file("npm").native();
  ASSERT_TRUE(rig.run(rig.service->set_overrides(patch)).has_value());
  const auto before = load(rig.data_home());
  // Makes sure there is a selection and a time to begin with, or the checks below would hold for
  // an empty document too.
  ASSERT_TRUE(before && before->document.last_resolved_at && before->document.selected.node);

  ASSERT_TRUE(rig.run(rig.service->reset_overrides()).has_value());
  // This is the document as the reset left it: the resolver receives it before its own result is
  // recorded, so the time is still that of call 1 and not of call 2.
  const ToolchainDocument reset = rig.resolver.given().back().document;
  EXPECT_EQ(reset.mode, ToolchainMode::Auto);
  EXPECT_EQ(reset.overrides, ToolchainOverrides{});
  EXPECT_EQ(reset.selected, SelectedToolchain{});
  EXPECT_EQ(reset.last_resolved_at, before->document.last_resolved_at);
}

}  // namespace
}  // namespace halvex_lib::toolchain
