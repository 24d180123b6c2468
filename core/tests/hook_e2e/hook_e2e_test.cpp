// The hook API end to end: the harness process (the core wired as the application wires it) with a
// simulated light on a private D-Bus; a state posted over HTTP reaches the light as SET_SCENE.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "protocol/frame.hpp"
#include "support/http_client.hpp"
#include "support/light_sim_fixture.hpp"
#include "theme/builtin.hpp"
#include "theme/compile.hpp"

extern char** environ;

namespace halvex_core {
namespace {

using namespace std::chrono_literals;
using test_support::LightSim;

constexpr const char* kLight = "AA:BB:CC:DD:EE:01";
constexpr const char* kToken = "e2e-token";

// The harness as a child process whose standard output the test reads line by line.
class Harness {
 public:
  static std::unique_ptr<Harness> start(const std::vector<std::string>& arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> words{HALVEX_HOOK_HARNESS_PATH};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    auto harness = std::unique_ptr<Harness>(new Harness);
    const int spawned = ::posix_spawn(&harness->pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    harness->out_ = out[0];
    if (spawned != 0) {
      harness->pid_ = -1;
      return nullptr;
    }
    return harness;
  }

  ~Harness() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The next line of its output, waiting generously.
  std::optional<std::string> next_line() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[512];
      const auto got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Sends SIGTERM and returns the exit status.
  int terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  Harness() = default;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
};

TEST(HookEndToEnd, APostedStateReachesTheSimulatedLightAsItsThemesScene) {
  auto sim = LightSim::start();
  ASSERT_TRUE(sim.has_value()) << sim.error();
  (*sim)->add_light(kLight, {.name = "Brisolt-E2E1"});
  const auto home = std::filesystem::temp_directory_path() / ("hook-e2e-" + std::to_string(::getpid()));
  const std::uint16_t port = test_support::find_free_ports();

  auto harness = Harness::start({"--port", std::to_string(port), "--token", kToken, "--home", home.string(),
                                 "--bus", (*sim)->bus_address(), "--device", LightSim::identifier(kLight)});
  ASSERT_NE(harness, nullptr);
  const auto listening = harness->next_line();
  ASSERT_TRUE(listening.has_value());
  ASSERT_TRUE(listening->starts_with("listening on 127.0.0.1:")) << *listening;
  const auto bound = static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));
  EXPECT_GE(bound, port);
  const auto connected = harness->next_line();
  ASSERT_TRUE(connected.has_value());
  ASSERT_TRUE(connected->starts_with("light connected: ")) << *connected;
  (*sim)->clear_records(kLight);

  struct Case {
    const char* state;
    bool applied;
  };
  const auto theme = theme::load_builtin("default");
  ASSERT_TRUE(theme.has_value());
  std::size_t scenes = 0;
  for (const Case c : {Case{"WORKING", true}, Case{"WORKING", false}, Case{"SUCCESS", true}}) {
    SCOPED_TRACE(c.state);
    const auto answer = test_support::http_call(
        bound, {"POST",
                "/hook",
                {{"Content-Type", "application/json"}, {"Authorization", std::string("Bearer ") + kToken}},
                nlohmann::json{{"source", "codex"}, {"event", "state_change"}, {"state", c.state}}.dump()});
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->status, 200U) << answer->body;
    EXPECT_EQ(nlohmann::json::parse(answer->body)["applied"], c.applied);
    if (!c.applied) continue;

    ++scenes;
    std::vector<test_support::SimFrame> received;
    for (int i = 0; i < 500 && received.size() < scenes; ++i) {
      received = (*sim)->received(kLight);
      if (received.size() < scenes) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(received.size(), scenes);
    EXPECT_EQ(received.back().cmd, protocol::cmd::kSetScene);
    const auto compiled = theme::compile_state(*theme, c.state);
    ASSERT_TRUE(compiled.has_value());
    EXPECT_EQ(received.back().payload, engine::make_wire_copy(*compiled).encode_data());
  }

  // The status shows the light and the state.
  const auto status = test_support::http_call(bound, test_support::request_to("GET", "/api/status"));
  ASSERT_TRUE(status.has_value());
  const auto snapshot = nlohmann::json::parse(status->body);
  EXPECT_EQ(snapshot["device"]["connected"], true);
  EXPECT_EQ(snapshot["device"]["name"], "Brisolt-E2E1");
  EXPECT_EQ(snapshot["business"]["state"], "SUCCESS");

  EXPECT_EQ(harness->terminate(), 0);
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace halvex_core
