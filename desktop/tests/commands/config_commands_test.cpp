#include "commands/config_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "command_rig.hpp"
#include "commands/command_bodies.hpp"
#include "commands/dispatch.hpp"
#include "commands/state_commands.hpp"
#include "commands/theme_activation.hpp"
#include "hook_server/server.hpp"
#include "support/http_client.hpp"
#include "support/recording_responder.hpp"
#include "support/temp_home.hpp"

// g++ 12 at -O1 under the address sanitizer takes the copy of a disengaged
// std::optional<std::string> in the case tables below for a read of an uninitialised string, a
// false positive of that compiler; the tables are what shows the cases best, so the warning goes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace halvex_lib::commands {

using halvex_core::Result;
namespace {

using halvex_core::config::AppConfig;
using halvex_core::test_support::find_free_ports;
using halvex_core::test_support::http_call;
using halvex_core::test_support::HttpRequest;
using test_support::EmittedEvent;
using test_support::mode_of;
using test_support::read_file;
using test_support::write_file;
using testing::CommandRig;
using testing::poison;
namespace fs = std::filesystem;

// A patch with the members a case gives.
class Patch {
 public:
  Patch& token(std::string value) { return set(m_patch.token, std::move(value)); }
  Patch& autostart(bool value) { return set(m_patch.autostart, value); }
  Patch& orientation(std::string value) { return set(m_patch.badge_orientation, std::move(value)); }
  Patch& theme_mode(std::string value) { return set(m_patch.theme_mode, std::move(value)); }
  Patch& port(std::uint16_t value) { return set(m_patch.port_preference, value); }
  operator ConfigPatch() const { return m_patch; }

 private:
  template <typename Member, typename Value>
  Patch& set(Member& member, Value value) {
    member = std::move(value);
    return *this;
  }
  ConfigPatch m_patch;
};

AppError bad_request(std::string message) {
  return AppError{kBadRequest, std::move(message), std::nullopt};
}

ConfigPatch token_patch(std::string token) {
  return Patch().token(std::move(token));
}

// The status of POST /hook with a WORKING event under this bearer token.
unsigned post_hook_status(std::uint16_t port, const std::string& token) {
  HttpRequest request;
  request.method = "POST";
  request.target = "/hook";
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
  request.body = R"({"source":"codex","event":"state_change","state":"WORKING"})";
  const auto response = http_call(port, request);
  return response ? response->status : 0;
}

bool is_generated_token(const std::string& token) {
  return token.size() == 48 &&
         std::ranges::all_of(token, [](unsigned char c) { return std::isalnum(c) != 0; });
}

TEST(PersistConfig, WritesThePrettyRecordPrivatelyAndReportsStorageFailures) {
  {
    CommandRig rig;
    AppConfig config;
    config.active_theme = "neon";
    config.token = "secret";
    ASSERT_TRUE(persist_config(rig.app(), config));
    EXPECT_EQ(read_file(rig.config_path()), config.to_json());
    EXPECT_EQ(mode_of(rig.config_path()), 0600U);
    EXPECT_EQ(mode_of(rig.data_home()), 0700U);
  }
  struct Case {
    const char* name;
    std::function<void(CommandRig&)> setup;
    std::string message;
  };
  const Case cases[] = {
      {"data home is a file", [](CommandRig& rig) { write_file(rig.data_home(), "x"); },
       "File exists (os error 17)"},
      {"config.json is a directory",
       [](CommandRig& rig) { fs::create_directories(rig.config_path() / "inside"); },
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    c.setup(rig);
    const auto saved = persist_config(rig.app(), AppConfig{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), internal(c.message));
  }
}

TEST(GetConfig, CopiesTheConfigurationOrReportsItsBrokenLock) {
  AppConfig config;
  config.theme_mode = "light";
  config.remembered_device = halvex_core::config::RememberedDevice{"aa:bb", "Brisolt-01"};
  CommandRig rig({.config = config});
  EXPECT_EQ(get_config(rig.app()), config);
  poison(rig.state().config);
  EXPECT_EQ(get_config(rig.app()), std::unexpected(internal("config 锁")));
}

TEST(UpdateConfig, AppliesMembersInOrderAndSavesOnlyWhenAllPass) {
  struct Case {
    const char* name;
    ConfigPatch patch;
    std::function<void(CommandRig&)> setup;
    std::optional<AppError> error;
    std::function<void(AppConfig&)> expect;  // the configuration in memory afterwards
    std::vector<std::string> tray;
    std::vector<std::string> login;
  };
  const auto nothing = [](CommandRig&) {};
  const auto unchanged = [](AppConfig&) {};
  const Case cases[] = {
      {"empty patch saves and announces", Patch(), nothing, std::nullopt, unchanged, {}, {}},
      {"port refused even at its stored value",
       Patch().port(25679),
       nothing,
       bad_request("服务端口由 Halvex 自动管理"),
       unchanged,
       {},
       {}},
      {"start at login switched on",
       Patch().autostart(true),
       nothing,
       std::nullopt,
       [](AppConfig& c) { c.autostart = true; },
       {},
       {"enable"}},
      {"login item switched though unchanged",
       Patch().autostart(false),
       nothing,
       std::nullopt,
       unchanged,
       {},
       {"disable"}},
      {"login item failure keeps autostart and stops",
       Patch().autostart(true).theme_mode("light"),
       [](CommandRig& rig) { rig.test().login_item->fail_with("只读文件系统"); },
       AppError{kAutostartFailed, "开机自启设置失败: 只读文件系统", std::nullopt},
       unchanged,
       {},
       {"enable"}},
      {"vertical sets the marks",
       Patch().orientation("vertical"),
       nothing,
       std::nullopt,
       [](AppConfig& c) { c.badge_orientation = "vertical"; },
       {"marks:01"},
       {}},
      {"horizontal sets the marks",
       Patch().orientation("horizontal"),
       nothing,
       std::nullopt,
       unchanged,
       {"marks:10"},
       {}},
      {"orientation compared case-sensitively",
       Patch().orientation("Vertical"),
       nothing,
       bad_request("badgeOrientation 非法: Vertical"),
       unchanged,
       {},
       {}},
      {"theme mode system",
       Patch().theme_mode("system"),
       nothing,
       std::nullopt,
       [](AppConfig& c) { c.theme_mode = "system"; },
       {},
       {}},
      {"unknown theme mode leaves earlier members applied, unsaved",
       Patch().autostart(true).orientation("vertical").theme_mode("auto"),
       nothing,
       bad_request("themeMode 非法: auto"),
       [](AppConfig& c) {
         c.autostart = true;
         c.badge_orientation = "vertical";
       },
       {"marks:01"},
       {"enable"}},
      {"failed save keeps the changes in memory",
       Patch().theme_mode("light"),
       [](CommandRig& rig) { fs::create_directories(rig.config_path() / "inside"); },
       internal("Is a directory (os error 21)"),
       [](AppConfig& c) { c.theme_mode = "light"; },
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    c.setup(rig);
    AppConfig expected = rig.config();
    c.expect(expected);

    const auto updated = update_config(rig.app(), c.patch);

    EXPECT_EQ(rig.config(), expected);
    EXPECT_EQ(rig.test().tray->updates(), c.tray);
    EXPECT_EQ(rig.test().login_item->calls(), c.login);
    if (c.error) {
      EXPECT_EQ(updated, std::unexpected(*c.error));
      EXPECT_TRUE(rig.test().events->events().empty());
      EXPECT_FALSE(fs::is_regular_file(rig.config_path()));
    } else {
      EXPECT_EQ(updated, expected);
      const std::vector<EmittedEvent> events{{"config-changed", expected.to_compact_json()}};
      EXPECT_EQ(rig.test().events->events(), events);
      EXPECT_EQ(read_file(rig.config_path()), expected.to_json());
    }
  }
}

TEST(UpdateConfig, BrokenLocksFailAtTheirStepKeepingEarlierSteps) {
  enum class Lock { Config, Token, RuntimeToken };
  struct Case {
    const char* name;
    ConfigPatch patch;
    Lock broken;
    AppError error;
    std::optional<std::string> configured;  // the configured token in memory afterwards
    std::optional<std::string> effective;   // the hook API's token afterwards
  };
  const Case cases[] = {
      {"port refused before the lock is taken", Patch().port(1), Lock::Config,
       bad_request("服务端口由 Halvex 自动管理"), std::nullopt, "test-token"},
      {"configuration lock", Patch().theme_mode("light"), Lock::Config, internal("config 锁"),
       std::nullopt, "test-token"},
      {"token lock", token_patch("fresh"), Lock::Token, internal("token 锁"), "fresh",
       std::nullopt},
      {"runtime token lock", token_patch("fresh"), Lock::RuntimeToken, internal("runtime token 锁"),
       "fresh", "fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    rig.app().set_hook_port(40000);
    auto& shared = *rig.state().shared;
    switch (c.broken) {
      case Lock::Config:
        poison(rig.state().config);
        break;
      case Lock::Token:
        poison(shared.token);
        break;
      case Lock::RuntimeToken:
        poison(rig.state().runtime_token);
        break;
    }

    EXPECT_EQ(update_config(rig.app(), c.patch), std::unexpected(c.error));

    if (c.configured) {
      EXPECT_EQ(rig.config().token, *c.configured);
    }
    if (c.effective) {
      EXPECT_EQ(shared.token.get().value(), std::optional<std::string>(*c.effective));
    }
    if (c.broken != Lock::RuntimeToken) {
      EXPECT_EQ(rig.state().runtime_token.get().value(), "test-token");
    }
    EXPECT_FALSE(fs::exists(rig.data_home() / "runtime.json"));
    EXPECT_FALSE(fs::exists(rig.config_path()));
    EXPECT_TRUE(rig.test().events->events().empty());
  }
}

TEST(UpdateConfig, EmptyTokenIsSavedEmptyAndAFreshTokenTakesEffectEverywhere) {
  CommandRig rig;
  rig.app().set_hook_port(40000);
  std::vector<std::string> effective;
  for (int call = 0; call < 2; ++call) {
    const auto updated = update_config(rig.app(), token_patch(""));
    ASSERT_TRUE(updated) << updated.error().debug();
    EXPECT_EQ(updated->token, "");
    EXPECT_EQ(nlohmann::json::parse(read_file(rig.config_path()))["token"], "");

    const std::string token = rig.state().shared->token.get().value().value_or("");
    EXPECT_TRUE(is_generated_token(token)) << token;
    EXPECT_EQ(rig.state().runtime_token.get().value(), token);
    const auto runtime = nlohmann::json::parse(read_file(rig.data_home() / "runtime.json"));
    EXPECT_EQ(runtime["authToken"], token);
    EXPECT_EQ(runtime["transport"]["port"], 40000);
    EXPECT_EQ(runtime["desktopVersion"], "0.5.6");
    EXPECT_EQ(mode_of(rig.data_home() / "runtime.json"), 0600U);
    effective.push_back(token);
  }
  EXPECT_NE(effective[0], effective[1]);
}

TEST(UpdateConfig, ANewTokenIsWhatTheRunningHookApiAcceptsAndWhatRuntimeJsonHolds) {
  CommandRig rig;
  auto server = rig.run(halvex_core::hook_server::serve(rig.state().shared, find_free_ports(1)));
  ASSERT_TRUE(server) << server.error().display();
  rig.app().set_hook_port(server->port);
  ASSERT_TRUE(update_config(rig.app(), token_patch("old-token")));
  EXPECT_EQ(post_hook_status(server->port, "old-token"), 200U);

  // A new token with a theme mode refused after it: in effect for the hook API and the adapter,
  // not yet saved.
  ConfigPatch patch = token_patch("new-token");
  patch.theme_mode = "sepia";
  EXPECT_EQ(update_config(rig.app(), patch), std::unexpected(bad_request("themeMode 非法: sepia")));

  EXPECT_EQ(post_hook_status(server->port, "new-token"), 200U);
  EXPECT_EQ(post_hook_status(server->port, "old-token"), 401U);
  EXPECT_EQ(post_hook_status(server->port, "test-token"), 401U);
  const auto runtime = nlohmann::json::parse(read_file(rig.data_home() / "runtime.json"));
  EXPECT_EQ(runtime["authToken"], "new-token");
  EXPECT_EQ(runtime["transport"]["port"], server->port);
  EXPECT_EQ(nlohmann::json::parse(read_file(rig.config_path()))["token"], "old-token");
  EXPECT_EQ(rig.config().token, "new-token");
  std::move(*server).stop();
}

TEST(UpdateConfig, RuntimeJsonIsWrittenOnlyWhileAHookServerIsRegistered) {
  {
    CommandRig rig;
    const std::string huge(1 << 20, 't');
    ASSERT_TRUE(update_config(rig.app(), token_patch(huge)));
    EXPECT_EQ(rig.state().shared->token.get().value(), std::optional<std::string>(huge));
    EXPECT_EQ(rig.state().runtime_token.get().value(), huge);
    EXPECT_FALSE(fs::exists(rig.data_home() / "runtime.json"));
    EXPECT_EQ(nlohmann::json::parse(read_file(rig.config_path()))["token"], huge);
  }
  {
    // A runtime file that cannot be replaced: the token is in effect in memory, nothing saved.
    CommandRig rig;
    rig.app().set_hook_port(40000);
    fs::create_directories(rig.data_home() / "runtime.json" / "inside");
    EXPECT_EQ(update_config(rig.app(), token_patch("fresh")),
              std::unexpected(internal("Is a directory (os error 21)")));
    EXPECT_EQ(rig.state().shared->token.get().value(), std::optional<std::string>("fresh"));
    EXPECT_EQ(rig.state().runtime_token.get().value(), "fresh");
    EXPECT_EQ(rig.config().token, "fresh");
    EXPECT_FALSE(fs::exists(rig.config_path()));
  }
}

TEST(GetAppState, ReadsEachPartOnItsOwnWithItsFallBack) {
  constexpr const char* kNoLight =
      R"({"connected":false,"reconnecting":false,"address":null,"name":null,"fwVersion":null,)"
      R"("hardwareVariant":null,"capabilityBits":null,"batteryMv":null,"batteryPercent":null,)"
      R"("powerSource":null,"chargeState":null,"powerFlags":null})";
  constexpr const char* kThemes = R"(["default","minimal","neon","nature","aurora","focus"])";
  struct Case {
    const char* name;
    std::function<void(CommandRig&)> setup;
    std::string json;
  };
  const Case cases[] = {
      {"at start", [](CommandRig&) {},
       fmt::format(R"({{"service":{{"version":"0.5.6","port":25679,"tokenEnabled":true}},)"
                   R"("device":{},"business":{{"state":"IDLE","source":null,"session":null,)"
                   R"("sinceTs":1700000000000,"theme":"default"}},"themes":{},)"
                   R"("activeTheme":"default"}})",
                   kNoLight, kThemes)},
      {"running with a light",
       [](CommandRig& rig) {
         auto& shared = *rig.state().shared;
         ASSERT_TRUE(set_active_theme(rig.app(), "neon"));
         ASSERT_TRUE(trigger_state(*rig.app().state().shared, "WORKING"));
         ASSERT_TRUE(shared.port.set(25681));
         ASSERT_TRUE(shared.token.set(std::string()));
         halvex_core::hook_server::DeviceSnapshot device;
         device.connected = true;
         device.address = "aa:bb";
         device.name = "Brisolt-01";
         ASSERT_TRUE(shared.device.set(device));
       },
       fmt::format(R"({{"service":{{"version":"0.5.6","port":25681,"tokenEnabled":true}},)"
                   R"("device":{{"connected":true,"reconnecting":false,"address":"aa:bb",)"
                   R"("name":"Brisolt-01","fwVersion":null,"hardwareVariant":null,)"
                   R"("capabilityBits":null,"batteryMv":null,"batteryPercent":null,)"
                   R"("powerSource":null,"chargeState":null,"powerFlags":null}},)"
                   R"("business":{{"state":"WORKING","source":"manual","session":null,)"
                   R"("sinceTs":1700000000000,"theme":"neon"}},"themes":{},)"
                   R"("activeTheme":"neon"}})",
                   kThemes)},
      {"every lock broken",
       [](CommandRig& rig) {
         auto& shared = *rig.state().shared;
         poison(shared.theme_name);
         poison(shared.arbiter);
         poison(shared.port);
         poison(shared.token);
         poison(shared.device);
       },
       fmt::format(R"({{"service":{{"version":"0.5.6","port":25679,"tokenEnabled":false}},)"
                   R"("device":{},"business":{{"state":"IDLE","source":null,"session":null,)"
                   R"("sinceTs":0,"theme":""}},"themes":{},"activeTheme":""}})",
                   kNoLight, kThemes)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    c.setup(rig);
    EXPECT_EQ(get_app_state(*rig.app().state().shared).to_json().dump(), c.json);
  }
}

TEST(ConfigCommandRows, AnswerThePageThroughTheProgramsBodies) {
  const test_support::TestApp app;
  const CommandBodies bodies = program_command_bodies(app.device);
  for (const char* name : {"get_app_state", "get_config", "get_themes", "get_theme", "import_theme",
                           "delete_theme", "set_active_theme", "trigger_state"}) {
    EXPECT_NE(bodies.sync_body(name), nullptr) << name;
  }
  for (const char* name : {"update_config", "export_theme", "preview_scene", "reset_outputs"}) {
    EXPECT_NE(bodies.async_body(name), nullptr) << name;
  }

  CommandRig rig;
  struct Case {
    const char* name;
    const char* command;
    const char* args;
    test_support::Answer answer;
  };
  const Case cases[] = {
      {"patch applied",
       "update_config",
       R"({"patch":{"themeMode":"light","other":1}})",
       {true, R"({"version":1,"activeTheme":"default","portPreference":25679,)"
              R"("rememberedDevice":null,"token":"","autostart":false,)"
              R"("badgeOrientation":"horizontal","themeMode":"light"})"}},
      {"patch refused",
       "update_config",
       R"({"patch":{"portPreference":25679}})",
       {false, R"({"code":"BAD_REQUEST","message":"服务端口由 Halvex 自动管理"})"}},
      {"configuration read",
       "get_config",
       "{}",
       {true, R"({"version":1,"activeTheme":"default","portPreference":25679,)"
              R"("rememberedDevice":null,"token":"","autostart":false,)"
              R"("badgeOrientation":"horizontal","themeMode":"light"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::AnswerBox box;
    ASSERT_TRUE(dispatch_command(bodies, rig.handle(), c.command, c.args, box.reply()));
    EXPECT_EQ(box.wait(), c.answer);
  }
}

asio::awaitable<Result<AppConfig, AppError>> update_on_worker(std::shared_ptr<AppHandle> app,
                                                              ConfigPatch patch) {
  co_return update_config(*app, patch);
}

TEST(UpdateConfig, RunsOnWorkersWhileTheMainThreadActivatesThemesAndReadsTheConfiguration) {
  CommandRig rig({.runtime = {4, 2}});
  const char* const themes[] = {"neon", "focus", "minimal"};
  const char* const orientations[] = {"vertical", "horizontal"};
  for (int round = 0; round < 60; ++round) {
    std::vector<std::future<Result<AppConfig, AppError>>> updates;
    for (int i = 0; i < 4; ++i) {
      ConfigPatch patch;
      patch.badge_orientation = orientations[(round + i) % 2];
      updates.push_back(asio::co_spawn(rig.app().executor(),
                                       update_on_worker(rig.handle(), std::move(patch)),
                                       asio::use_future));
    }
    // The test's thread stands for the main thread, which waits for the configuration lock.
    ASSERT_TRUE(set_active_theme(rig.app(), themes[round % 3]));
    ASSERT_TRUE(get_config(rig.app()));
    for (auto& update : updates) {
      ASSERT_EQ(update.wait_for(std::chrono::seconds(60)), std::future_status::ready);
      ASSERT_TRUE(update.get());
    }
    rig.test().main_thread->run_pending();
  }
  ConfigPatch last;
  last.badge_orientation = "vertical";
  ASSERT_TRUE(rig.run(update_on_worker(rig.handle(), last)));
  const auto saved = nlohmann::json::parse(read_file(rig.config_path()));
  EXPECT_EQ(saved["activeTheme"], themes[59 % 3]);
  EXPECT_EQ(saved["badgeOrientation"], "vertical");
  EXPECT_EQ(rig.config().to_json(), read_file(rig.config_path()));
}

}  // namespace
}  // namespace halvex_lib::commands
