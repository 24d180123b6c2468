/*
 * Checks that AppHandle passes on what start-up gave it, refuses missing parts, and can be
 * destroyed on a worker, and that the awaitable dialog helpers turn callbacks into results. The
 * handle tests work on a TestApp's state directly. The dialog tests spawn a coroutine on the app's
 * runtime and read its outcome through a future on the test thread. Answers reach that coroutine
 * from the recording dialogs, by hand or scripted beforehand, or not at all.
 */
#include "app/app_handle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "support/test_app.hpp"

namespace halvex_lib {
namespace {

using test_support::TestApp;

TEST(AppHandle, StartsWithTheStateStartUpHandsOver) {
  TestApp app;
  AppState& state = app.app().state();
  EXPECT_EQ(state.connect_generation.load(), 0u);
  EXPECT_EQ(state.runtime_token.get().value(), "test-token");
  EXPECT_EQ(state.config.get().value(), halvex_core::config::AppConfig{});
  EXPECT_EQ(state.toolchain, nullptr);
  auto server = state.hook_server.try_lock();
  ASSERT_TRUE(server);
  // The arrow reaches the lock guard and operator* the value it guards, so has_value() asks
  // whether a server is stored, not whether the lock was taken.
  EXPECT_FALSE(server->operator*().has_value());
  auto link = state.ble.try_lock();
  ASSERT_TRUE(link);
  EXPECT_EQ(**link, nullptr);
  EXPECT_TRUE(state.connect_lock.try_lock().has_value());
  EXPECT_EQ(app.app().tray(), app.tray);
  app.app().set_tray(nullptr);
  EXPECT_EQ(app.app().tray(), nullptr);
  EXPECT_EQ(app.app().config_file().path(), app.home.data_home() / "config.json");
}

TEST(AppHandle, RefusesToBeBuiltWithoutItsPorts) {
  TestApp app;
  // Parts holds a unique_ptr and is consumed by the constructor, so each case needs a fresh set.
  // Each later case then nulls a single member, which ties the exception to that member.
  const auto parts = [&] {
    return AppHandle::Parts{
        .environment = app.home.environment(),
        .ports = {app.events, app.main_thread, app.dialogs, app.login_item, app.url_opener,
                  app.process, app.app().central_opener()},
        .executor = app.runtime->executor(),
        .blocking_executor = app.runtime->blocking_executor(),
        .timings = {},
        .config_file = std::make_unique<halvex_core::config::ConfigFile>(app.home.root() / "c"),
        .state = {.shared = halvex_core::hook_server::SharedState::create("0", [] { return 0u; }),
                  .engine = nullptr,
                  .device_io = nullptr,
                  .config = {},
                  .runtime_token = "",
                  .toolchain = nullptr},
    };
  };
  // The complete set has to be accepted first; otherwise the throws below could come from some
  // other member of the set.
  EXPECT_NO_THROW(AppHandle{parts()});
  auto no_dialogs = parts();
  no_dialogs.ports.dialogs = nullptr;
  EXPECT_THROW(AppHandle{std::move(no_dialogs)}, std::invalid_argument);
  auto no_central = parts();
  no_central.ports.central_opener = nullptr;
  EXPECT_THROW(AppHandle{std::move(no_central)}, std::invalid_argument);
  auto no_file = parts();
  no_file.config_file = nullptr;
  EXPECT_THROW(AppHandle{std::move(no_file)}, std::invalid_argument);
}

TEST(AppHandle, MayBeLetGoOfLastOnAWorker) {
  // The last holder of the handle can be a task on the runtime; the handle must not take the
  // runtime down with it (a worker cannot join itself).
  TestApp app;
  std::promise<std::thread::id> released;
  auto done = released.get_future();
  // The handle is moved into the task, so the test keeps none. The promise is fulfilled after
  // reset() returns, so a ready future means that letting go neither hung nor threw on the worker.
  asio::post(app.runtime->executor(), [handle = std::move(app.handle), &released]() mutable {
    handle.reset();
    released.set_value(std::this_thread::get_id());
  });
  ASSERT_EQ(done.wait_for(test_support::kHangLimit), std::future_status::ready);
  EXPECT_NE(done.get(), std::this_thread::get_id());
  // The runtime still runs tasks.
  auto still = asio::co_spawn(
      app.runtime->executor(), []() -> asio::awaitable<int> { co_return 7; }, asio::use_future);
  ASSERT_EQ(still.wait_for(test_support::kHangLimit), std::future_status::ready);
  EXPECT_EQ(still.get(), 7);
}

TEST(Dialogs, TasksAwaitTheAnswerWithoutHoldingAThread) {
  // One worker: a task that held its thread while its dialog is open would keep the second
  // dialog from ever being shown.
  TestApp app(test_support::TestAppOptions{.runtime = {1, 1}});
  auto save = asio::co_spawn(
      app.runtime->executor(),
      [&]() -> asio::awaitable<DialogAnswer> {
        SaveDialogRequest request{"ocean.halvex-theme.json",
                                  {FileFilter{"Halvex 主题", {std::string("json")}}}};
        co_return co_await ask_save(*app.dialogs, std::move(request));
      },
      asio::use_future);
  // Waiting here fixes the order of the two dialogs: the save dialog is shown before the open task
  // is even spawned.
  app.dialogs->wait_for_shown(1);
  auto open = asio::co_spawn(
      app.runtime->executor(),
      [&]() -> asio::awaitable<DialogAnswer> {
        OpenDialogRequest request{"选择 Node.js 可执行文件"};
        co_return co_await ask_open(*app.dialogs, std::move(request));
      },
      asio::use_future);
  app.dialogs->wait_for_shown(2);
  // A zero wait only polls. Both dialogs are showing by now, so the save task is suspended and not
  // finished.
  EXPECT_EQ(save.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Answers go out in the order the dialogs were shown: the path to the save task, then nullopt,
  // the cancel, to the open task.
  ASSERT_TRUE(app.dialogs->answer_open_dialog(std::filesystem::path("/tmp/out.json")));
  ASSERT_TRUE(app.dialogs->answer_open_dialog(std::nullopt));
  EXPECT_EQ(save.get(), DialogAnswer(std::filesystem::path("/tmp/out.json")));
  EXPECT_EQ(open.get(), DialogAnswer(std::nullopt));
  ASSERT_EQ(app.dialogs->save_requests().size(), 1u);
  EXPECT_EQ(app.dialogs->save_requests()[0].file_name, "ocean.halvex-theme.json");
  EXPECT_EQ(app.dialogs->save_requests()[0].filters[0].extensions,
            std::vector<std::string>{"json"});
  ASSERT_EQ(app.dialogs->open_requests().size(), 1u);
  EXPECT_EQ(app.dialogs->open_requests()[0].title, "选择 Node.js 可执行文件");
}

// A dialog layer that goes away without answering.
class SilentDialogs final : public Dialogs {
 public:
  // The callback is a by-value parameter, so it is destroyed uncalled when the method returns. The
  // awaiting side has to notice that, or it would wait for good.
  void show_save(SaveDialogRequest, std::function<void(DialogAnswer)>) override {}
  void show_open(OpenDialogRequest, std::function<void(DialogAnswer)>) override {}
};

TEST(Dialogs, AnAnswerThatNeverComesCountsAsCancelAndAFailureIsPassedOn) {
  TestApp app;
  SilentDialogs silent;
  auto dropped = asio::co_spawn(
      app.runtime->executor(),
      [&]() -> asio::awaitable<DialogAnswer> {
        OpenDialogRequest request{"t"};
        co_return co_await ask_open(silent, std::move(request));
      },
      asio::use_future);
  ASSERT_EQ(dropped.wait_for(test_support::kHangLimit), std::future_status::ready);
  EXPECT_EQ(dropped.get(), DialogAnswer(std::nullopt));

  // Scripted before the dialog is asked for, so nobody has to answer it later. The error must
  // arrive as an error and not be flattened into nullopt, which means cancel.
  app.dialogs->script(std::unexpected(DialogError{"not a local path"}));
  auto failed = asio::co_spawn(
      app.runtime->executor(),
      [&]() -> asio::awaitable<DialogAnswer> {
        SaveDialogRequest request;
        co_return co_await ask_save(*app.dialogs, std::move(request));
      },
      asio::use_future);
  ASSERT_EQ(failed.wait_for(test_support::kHangLimit), std::future_status::ready);
  EXPECT_EQ(failed.get(), DialogAnswer(std::unexpected(DialogError{"not a local path"})));
}

}  // namespace
}  // namespace halvex_lib
