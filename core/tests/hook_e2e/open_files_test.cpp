// The harness process under the usual open-file limit of 1,024: idle connections from another
// process cannot take its descriptors, and a real client is answered while they stay open.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/open_file_limit.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"

namespace halvex_core {
namespace {

using test_support::ChildProcess;
using test_support::HttpConnection;

constexpr const char* kHarnessToken = "open-files-token";

// The harness started through prlimit with the given open-file limits ("soft:hard"), and the port
// it listens on.
class LimitedHarness {
 public:
  explicit LimitedHarness(const std::string& limits)
      : m_home(std::filesystem::temp_directory_path() /
               ("hook-open-files-" + std::to_string(::getpid()))) {
    m_process = ChildProcess::start({"/usr/bin/prlimit", "--nofile=" + limits, "--",
                                     HALVEX_HOOK_HARNESS_PATH, "--port",
                                     std::to_string(test_support::find_free_ports()), "--token",
                                     kHarnessToken, "--home", m_home.string()});
    if (!m_process) return;
    const auto line = m_process->next_line();
    if (line && line->starts_with("listening on 127.0.0.1:")) {
      m_port = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }
  }
  ~LimitedHarness() {
    m_process.reset();
    std::filesystem::remove_all(m_home);
  }
  LimitedHarness(const LimitedHarness&) = delete;
  LimitedHarness& operator=(const LimitedHarness&) = delete;

  std::uint16_t port() const { return m_port; }

  // "soft hard" as the process's limits show them.
  std::string open_file_limits() const {
    std::ifstream limits("/proc/" + std::to_string(m_process->pid()) + "/limits");
    for (std::string line; std::getline(limits, line);) {
      if (!line.starts_with("Max open files")) continue;
      std::istringstream fields(line.substr(std::string_view("Max open files").size()));
      std::string soft;
      std::string hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
    return "";
  }

  // Everything the harness logged so far.
  std::string log_text() const {
    std::string text;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(m_home / "logs", {}, m_error)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path());
      text.append(std::istreambuf_iterator<char>(file), {});
    }
    return text;
  }

  int terminate() { return m_process->terminate(); }

 private:
  std::filesystem::path m_home;
  std::unique_ptr<ChildProcess> m_process;
  std::uint16_t m_port = 0;
  mutable std::error_code m_error;
};

TEST(HookServerOpenFiles, TheHarnessRaisesItsSoftLimitToTheHardOne) {
  LimitedHarness harness("1024:4096");
  ASSERT_NE(harness.port(), 0);
  EXPECT_EQ(harness.open_file_limits(), "4096 4096");
  EXPECT_EQ(harness.terminate(), 0);
}

TEST(HookServerOpenFiles, IdleConnectionsDoNotLockOutARealClient) {
  constexpr int kIdle = 1'100;
  // This process holds the idle connections: it needs more descriptors than the harness has.
  base::raise_open_file_limit();
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_cur < kIdle + 200) {
    own.rlim_cur = own.rlim_max = kIdle + 200;
    if (::setrlimit(RLIMIT_NOFILE, &own) != 0) GTEST_SKIP() << "cannot open enough descriptors";
  }

  // Soft and hard limit both 1,024: raising the soft one cannot help.
  LimitedHarness harness("1024:1024");
  ASSERT_NE(harness.port(), 0);
  ASSERT_EQ(harness.open_file_limits(), "1024 1024");

  // Each sends one byte of a request head and nothing more. On loopback a handshake now and then
  // waits a second for its retry; ten threads open them and overlap those waits.
  std::vector<std::vector<HttpConnection>> idle(10);
  std::vector<std::thread> openers;
  for (auto& connections : idle) {
    openers.emplace_back([&connections, port = harness.port()] {
      for (int i = 0; i < kIdle / 10; ++i) {
        connections.emplace_back(port);
        connections.back().send("P");
      }
    });
  }
  for (auto& opener : openers) opener.join();
  std::size_t opened = 0;
  for (const auto& connections : idle) {
    for (const auto& connection : connections) opened += connection.is_open() ? 1 : 0;
  }
  EXPECT_EQ(opened, static_cast<std::size_t>(kIdle));

  // A real client, while every idle connection is still open on this side.
  const auto answer = test_support::http_call(
      harness.port(), {"POST",
                       "/hook",
                       {{"Content-Type", "application/json"},
                        {"Authorization", std::string("Bearer ") + kHarnessToken}},
                       R"({"source":"codex","event":"state_change","state":"WORKING"})"});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200U) << answer->body;
  EXPECT_EQ(harness.terminate(), 0);
  // The listener never ran out of descriptors.
  EXPECT_EQ(harness.log_text().find("accept error"), std::string::npos) << harness.log_text();
}

}  // namespace
}  // namespace halvex_core
