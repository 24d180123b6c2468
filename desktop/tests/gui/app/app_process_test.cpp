// The real program under a virtual display and a private session bus: runtime.json and the hook
// API, a second launch, the end on SIGTERM, a restart asked for by the page (driven through
// WebKitWebDriver), the tray menu as a fake tray host on the session bus sees and clicks it, and
// the page's colour scheme following a fake settings portal. Each case gets its own temporary
// home and a simulated light's system bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/app/x_windows.hpp"
#include "logging/logging.hpp"
#include "support/bus/fake_bus_peers.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/light_sim_fixture.hpp"
#include "support/temp_home.hpp"

namespace halvex_lib {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvex_core::test_support::ChildProcess;
using halvex_core::test_support::HttpConnection;
using halvex_core::test_support::HttpRequest;
using halvex_core::test_support::LightSim;

struct Runtime {
  std::uint16_t port = 0;
  std::string token;
  long long pid = 0;
  long long started_at = 0;
};

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary home with every XDG directory inside it, and the environment the program gets.
class AppHome {
 public:
  explicit AppHome(const std::string& system_bus) {
    std::string pattern = (fs::temp_directory_path() / "halvex-gui-XXXXXX").string();
    m_root = ::mkdtemp(pattern.data());
    fs::create_directories(m_root / "run");
    fs::permissions(m_root / "run", fs::perms::owner_all);
    for (const char* name : {"PATH", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS"}) {
      if (const char* value = std::getenv(name)) m_env.push_back(std::string(name) + "=" + value);
    }
    m_env.push_back("HOME=" + m_root.string());
    m_env.push_back("HALVEX_HOME=" + halvex_home().string());
    m_env.push_back("XDG_CONFIG_HOME=" + (m_root / "config").string());
    m_env.push_back("XDG_DATA_HOME=" + (m_root / "data").string());
    m_env.push_back("XDG_CACHE_HOME=" + (m_root / "cache").string());
    m_env.push_back("XDG_STATE_HOME=" + (m_root / "state").string());
    m_env.push_back("XDG_RUNTIME_DIR=" + (m_root / "run").string());
    m_env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + system_bus);
    m_env.push_back("NO_COLOR=1");
  }
  ~AppHome() {
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
  }

  fs::path root() const { return m_root; }
  fs::path halvex_home() const { return m_root / "halvex"; }
  fs::path runtime_file() const { return halvex_home() / "runtime.json"; }
  fs::path config_file() const { return halvex_home() / "config.json"; }

  // Every line of the program's log files.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::error_code error;
    for (auto it = fs::directory_iterator(halvex_home() / "logs" / "desktop", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
      std::ifstream in(it->path());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    return lines;
  }
  const std::vector<std::string>& env() const { return m_env; }
  std::vector<std::string> env_with(const std::string& variable) const {
    auto env = m_env;
    env.push_back(variable);
    return env;
  }
  // The environment with another X display than the suite's (one that needs no cookie).
  std::vector<std::string> env_on_display(const std::string& display) const {
    std::vector<std::string> env;
    for (const auto& entry : m_env) {
      if (!entry.starts_with("DISPLAY=") && !entry.starts_with("XAUTHORITY=")) env.push_back(entry);
    }
    env.push_back("DISPLAY=" + display);
    return env;
  }
  // The names in the data home that begin with `prefix`.
  std::vector<std::string> home_entries(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(halvex_home())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(prefix)) names.push_back(name);
    }
    return names;
  }

  // Every path where the program keeps files of its own (its data home, configuration and
  // runtime directories), to see that nothing was added. The web view's caches are left out:
  // the first instance's web view writes them on its own schedule.
  std::set<std::string> listing() const {
    std::set<std::string> paths;
    for (const char* dir : {"halvex", "config", "state", "run"}) {
      std::error_code error;
      for (auto it = fs::recursive_directory_iterator(m_root / dir, error);
           it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        paths.insert(it->path().string());
      }
    }
    return paths;
  }

  // The tray icon folders in the runtime directory.
  std::set<fs::path> tray_dirs() const {
    std::set<fs::path> dirs;
    std::error_code error;
    for (auto it = fs::directory_iterator(m_root / "run", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
      if (it->path().filename().string().starts_with("halvex-tray-")) dirs.insert(it->path());
    }
    return dirs;
  }

  // runtime.json once it exists and differs from `other` (by its start time and token).
  std::optional<Runtime> wait_for_runtime(const std::optional<Runtime>& other = std::nullopt,
                                          std::chrono::seconds timeout = 60s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto text = read_text(runtime_file())) {
        const auto json = nlohmann::json::parse(*text, nullptr, false);
        if (json.is_object() && json.contains("transport")) {
          Runtime runtime{json["transport"]["port"].get<std::uint16_t>(),
                          json["authToken"].get<std::string>(), json["pid"].get<long long>(),
                          json["startedAt"].get<long long>()};
          if (!other || other->started_at != runtime.started_at || other->token != runtime.token) {
            return runtime;
          }
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

  bool wait_for_runtime_gone(std::chrono::seconds timeout = 30s) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fs::exists(runtime_file())) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

 private:
  fs::path m_root;
  std::vector<std::string> m_env;
};

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A client that knows only runtime.json posts a state to the hook API.
unsigned post_hook(const Runtime& runtime) {
  const auto answer = halvex_core::test_support::http_call(
      runtime.port,
      {"POST",
       "/hook",
       {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + runtime.token}},
       R"({"source":"codex","event":"state_change","state":"WORKING"})"});
  return answer ? answer->status : 0;
}

std::string command_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char chunk[512];
  while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, got);
  ::pclose(pipe);
  return out;
}

// Whether a mapped window titled "Halvex" is on the display. The tray icon's own small window
// carries the title too, so every window of that name is asked.
bool window_viewable() {
  std::istringstream tree(command_output("xwininfo -root -tree 2>/dev/null"));
  for (std::string line; std::getline(tree, line);) {
    if (line.find("\"Halvex\":") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string id;
    fields >> id;
    if (id.rfind("0x", 0) != 0) continue;
    if (command_output("xwininfo -id " + id + " 2>/dev/null").find("IsViewable") !=
        std::string::npos) {
      return true;
    }
  }
  return false;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class AppProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = LightSim::start();
    ASSERT_TRUE(sim.has_value()) << sim.error();
    m_sim = std::move(*sim);
  }
  std::unique_ptr<LightSim> m_sim;
};

// Started as at login and with arguments it does not know (they are ignored, not parsed); the
// plain start is the restart case below.
TEST_F(AppProcessTest, ServesTheHookApiTakesASecondLaunchAndEndsCleanlyOnSigterm) {
  AppHome home(m_sim->bus_address());
  auto app = ChildProcess::start(
      {HALVEX_PROGRAM_PATH, "--autostart", "--no-such-option", "file.txt"}, home.env());
  ASSERT_NE(app, nullptr);

  const auto runtime = home.wait_for_runtime();
  ASSERT_TRUE(runtime.has_value()) << "no runtime.json";
  EXPECT_EQ(mode_of(home.runtime_file()), 0600u);
  EXPECT_EQ(runtime->pid, app->pid());
  EXPECT_EQ(runtime->token.size(), 48u);
  EXPECT_EQ(post_hook(*runtime), 200u);
  EXPECT_TRUE(wait_until(window_viewable));
  // No tray host on this session bus: the program runs on and says so in its log.
  EXPECT_TRUE(wait_until([&] {
    for (const std::string& line : home.log_lines()) {
      if (line.find("WARN") != std::string::npos &&
          line.find("没有 StatusNotifier 托盘宿主") != std::string::npos) {
        return true;
      }
    }
    return false;
  })) << testing::PrintToString(home.log_lines());

  // A second launch shows the first one's window and ends at once, having written nothing.
  const auto before = home.listing();
  auto second = ChildProcess::start({HALVEX_PROGRAM_PATH, "--autostart"}, home.env());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->wait(30s), 0);
  EXPECT_EQ(home.listing(), before);
  EXPECT_TRUE(wait_until(window_viewable));
  EXPECT_EQ(home.wait_for_runtime()->pid, app->pid());

  // The tray icon's folder lives as long as the program.
  EXPECT_TRUE(wait_until([&] { return home.tray_dirs().size() == 1; }));

  EXPECT_EQ(app->terminate(), 0);
  EXPECT_FALSE(fs::exists(home.runtime_file()));
  EXPECT_EQ(home.tray_dirs(), std::set<fs::path>{});
}

// The web view's compositing: off on this virtual display, whose GL renders in software (or
// where no GL context can be made), unless the variable says otherwise; one INFO line says which.
TEST_F(AppProcessTest, ReportsTheWebViewsCompositingChoice) {
  const struct {
    const char* name;
    std::optional<std::string> variable;
    std::string line;
  } cases[] = {
      {"chosen", std::nullopt, "网页视图的加速合成: 关闭（"},
      {"forced on", "HALVEX_WEBVIEW_COMPOSITING=on",
       "网页视图的加速合成: WebKit 默认（HALVEX_WEBVIEW_COMPOSITING=on）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHome home(m_sim->bus_address());
    auto app = ChildProcess::start({HALVEX_PROGRAM_PATH},
                                   c.variable ? home.env_with(*c.variable) : home.env());
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(home.wait_for_runtime().has_value()) << "no runtime.json";
    const auto reported = [&] {
      return std::ranges::count_if(home.log_lines(), [&](const std::string& line) {
        return line.find("INFO") != std::string::npos &&
               line.find("网页视图的加速合成") != std::string::npos;
      });
    };
    EXPECT_TRUE(wait_until([&] { return reported() == 1; })) << reported();
    EXPECT_TRUE(std::ranges::any_of(home.log_lines(), [&](const std::string& line) {
      return line.find("INFO") != std::string::npos && line.find(c.line) != std::string::npos;
    })) << testing::PrintToString(home.log_lines());
    EXPECT_EQ(app->terminate(), 0);
  }
}

// What an earlier run left and what is found in odd shapes: config.json as a FIFO (a read that
// waited for a writer would stop start-up for good), temporary files and tray folders of ended and
// of running processes, and the web view's folders left open.
TEST_F(AppProcessTest, StartsOverWhatItFindsOnDiskAndKeepsWhatIsStillInUse) {
  AppHome home(m_sim->bus_address());
  fs::create_directories(home.halvex_home() / "themes");
  ASSERT_EQ(::mkfifo(home.config_file().c_str(), 0600), 0);
  const std::string ended = std::to_string(test_support::ended_process_id());
  const std::string alive = std::to_string(::getpid());
  const std::vector<fs::path> stale = {
      home.halvex_home() / ("config.json." + ended + ".0.tmp"),
      home.halvex_home() / ("runtime.json." + ended + ".tmp"),
      home.halvex_home() / ("toolchain.json." + ended + ".2.tmp"),
      home.halvex_home() / "themes" / (".mine.halvex-theme.json." + ended + ".0.tmp"),
  };
  const std::vector<fs::path> in_use = {
      home.halvex_home() / ("config.json." + alive + ".0.tmp"),
      home.halvex_home() / "themes" / (".mine.halvex-theme.json." + alive + ".0.tmp"),
  };
  for (const auto& file : stale) std::ofstream(file) << "{}";
  for (const auto& file : in_use) std::ofstream(file) << "{}";
  // A tray folder whose program ended, and one whose lock this test holds as a running one does.
  const fs::path ended_tray = home.root() / "run" / "halvex-tray-ended1";
  const fs::path live_tray = home.root() / "run" / "halvex-tray-live01";
  for (const auto& dir : {ended_tray, live_tray}) {
    fs::create_directories(dir);
    std::ofstream(dir / "lock").flush();
  }
  const int live_lock = ::open((live_tray / "lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live_lock, 0);
  ASSERT_EQ(::flock(live_lock, LOCK_EX | LOCK_NB), 0);
  // The web view's folders as an earlier version left them: readable by others.
  const fs::path data = home.root() / "data" / "io.halvex.Halvex" / "webview";
  const fs::path cache = home.root() / "cache" / "io.halvex.Halvex" / "webview";
  for (const auto& dir : {data, cache}) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
  }

  auto app = ChildProcess::start({HALVEX_PROGRAM_PATH}, home.env());
  ASSERT_NE(app, nullptr);
  const auto runtime = home.wait_for_runtime();
  ASSERT_TRUE(runtime.has_value()) << "no runtime.json";
  const auto health = halvex_core::test_support::http_call(
      runtime->port, halvex_core::test_support::request_to("GET", "/api/health"));
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->status, 200u);
  EXPECT_TRUE(wait_until([&] { return mode_of(data) == 0700 && mode_of(cache) == 0700; }))
      << std::oct << mode_of(data) << " " << mode_of(cache);
  EXPECT_TRUE(wait_until([&] { return home.tray_dirs().size() == 2; }))
      << testing::PrintToString(home.tray_dirs());

  for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
  for (const auto& file : in_use) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_FALSE(fs::exists(ended_tray));
  EXPECT_TRUE(fs::exists(live_tray / "lock"));
  EXPECT_EQ(fs::symlink_status(home.config_file()).type(), fs::file_type::fifo);

  EXPECT_EQ(app->terminate(), 0);
  EXPECT_EQ(home.tray_dirs(), std::set<fs::path>{live_tray});
  ::close(live_lock);
}

// What may stand in place of the files start-up opens: a FIFO as the day's log file (and the next
// day's), which an open that waits for a reader would hang on; a 64 GiB active theme (sparse),
// which a read without a cap would try to hold in memory. The program starts, serves and ends as
// usual.
TEST_F(AppProcessTest, StartsOverAFifoLogFileAndAHugeActiveTheme) {
  struct Case {
    const char* name;
    std::function<void(const AppHome&)> plant;
  };
  const Case cases[] = {
      {"a FIFO as the log file",
       [](const AppHome& home) {
         const fs::path logs = home.halvex_home() / "logs" / "desktop";
         fs::create_directories(logs);
         const auto now = std::chrono::system_clock::now();
         for (const auto day : {now, now + 24h}) {
           const fs::path fifo = logs / halvex_core::logging::daily_file_name(day);
           ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         }
       }},
      {"a 64 GiB active theme",
       [](const AppHome& home) {
         fs::create_directories(home.halvex_home() / "themes");
         { std::ofstream(home.config_file()) << R"({"activeTheme":"evil"})"; }
         const fs::path theme = home.halvex_home() / "themes" / "evil.halvex-theme.json";
         { std::ofstream(theme).flush(); }
         fs::resize_file(theme, std::uintmax_t{64} << 30);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppHome home(m_sim->bus_address());
    c.plant(home);
    auto app = ChildProcess::start({HALVEX_PROGRAM_PATH}, home.env());
    ASSERT_NE(app, nullptr);
    const auto runtime = home.wait_for_runtime();
    ASSERT_TRUE(runtime.has_value()) << "no runtime.json";
    EXPECT_EQ(post_hook(*runtime), 200u);
    EXPECT_EQ(app->terminate(), 0);
    EXPECT_FALSE(fs::exists(home.runtime_file()));
  }
}

// A folder where runtime.json belongs: the write fails (and is logged), and its temporary file,
// which holds the token, is not left behind.
TEST_F(AppProcessTest, LeavesNoTemporaryFileWhenRuntimeJsonCannotBeWritten) {
  AppHome home(m_sim->bus_address());
  fs::create_directories(home.runtime_file());
  auto app = ChildProcess::start({HALVEX_PROGRAM_PATH}, home.env());
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(wait_until([&] {
    return std::ranges::any_of(home.log_lines(), [](const std::string& line) {
      return line.find("写入 Adapter runtime 失败: Is a directory (os error 21)") !=
             std::string::npos;
    });
  })) << testing::PrintToString(home.log_lines());
  EXPECT_EQ(home.home_entries("runtime.json."), std::vector<std::string>{});
  EXPECT_EQ(app->terminate(), 0);
  EXPECT_TRUE(fs::is_directory(home.runtime_file()));
  EXPECT_EQ(home.home_entries("runtime.json."), std::vector<std::string>{});
}

// The program's X server goes away under it (an X logout racing the program's own end): the
// toolkit ends the process at once, and runtime.json and the tray icon's folder go with it.
TEST_F(AppProcessTest, RemovesItsFilesWhenItsDisplayGoesAway) {
  auto xvfb = ChildProcess::start(
      {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
  ASSERT_NE(xvfb, nullptr);
  const auto display = xvfb->next_line(30s);
  ASSERT_TRUE(display.has_value()) << "Xvfb gave no display";
  AppHome home(m_sim->bus_address());
  auto app = ChildProcess::start({HALVEX_PROGRAM_PATH}, home.env_on_display(":" + *display));
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(home.wait_for_runtime().has_value()) << "no runtime.json";
  ASSERT_TRUE(wait_until([&] { return home.tray_dirs().size() == 1; }));

  EXPECT_EQ(xvfb->terminate(), 0);

  EXPECT_TRUE(home.wait_for_runtime_gone());
  EXPECT_TRUE(wait_until([&] { return home.tray_dirs().empty(); }))
      << testing::PrintToString(home.tray_dirs());
  EXPECT_TRUE(app->wait(30s).has_value()) << "the program did not end";
}

// Closing the window only hides it; the program serves on, and a second launch shows it again.
TEST_F(AppProcessTest, ClosingTheWindowHidesItAndASecondLaunchShowsItAgain) {
  AppHome home(m_sim->bus_address());
  auto app = ChildProcess::start({HALVEX_PROGRAM_PATH}, home.env());
  ASSERT_NE(app, nullptr);
  const auto runtime = home.wait_for_runtime();
  ASSERT_TRUE(runtime.has_value()) << "no runtime.json";
  ASSERT_TRUE(wait_until(test_support::main_window_viewable));
  const auto window = test_support::find_main_window();
  ASSERT_TRUE(window.has_value());

  ASSERT_TRUE(test_support::request_close(*window));
  EXPECT_TRUE(wait_until([] { return !test_support::main_window_viewable(); }))
      << "the window was not hidden";
  EXPECT_EQ(post_hook(*runtime), 200u);
  EXPECT_EQ(home.wait_for_runtime()->pid, app->pid());

  auto second = ChildProcess::start({HALVEX_PROGRAM_PATH}, home.env());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->wait(30s), 0);
  EXPECT_TRUE(wait_until(test_support::main_window_viewable));
  EXPECT_EQ(app->terminate(), 0);
}

// A data home that cannot be made ends start-up with the host's line and a failing status.
TEST_F(AppProcessTest, ADataHomeThatIsAFileStopsStartUp) {
  AppHome home(m_sim->bus_address());
  const fs::path file = home.root() / "a-file";
  std::ofstream(file) << "x";
  // The shell only joins the program's standard error to the output the test reads.
  auto app = ChildProcess::start({"/bin/sh", "-c", "exec \"$0\" 2>&1", HALVEX_PROGRAM_PATH},
                                 home.env_with("HALVEX_HOME=" + file.string()));
  ASSERT_NE(app, nullptr);
  std::vector<std::string> lines;
  while (auto line = app->next_line(60s)) lines.push_back(*line);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to setup app: File exists (os error 17)"),
            lines.end())
      << testing::PrintToString(lines);
  const auto status = app->wait(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_EQ(home.tray_dirs(), std::set<fs::path>{});
}

// WebKitWebDriver, which starts the program itself (with the driver's environment).
class WebDriver {
 public:
  static std::unique_ptr<WebDriver> start(const std::vector<std::string>& env) {
    auto driver = std::unique_ptr<WebDriver>(new WebDriver);
    driver->m_port = halvex_core::test_support::find_free_ports();
    driver->m_process = ChildProcess::start(
        {"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(driver->m_port)}, env);
    if (!driver->m_process) return nullptr;
    const bool ready = wait_until([&] {
      HttpConnection probe(driver->m_port, 1s);
      return probe.is_open() && probe.request({"GET", "/status", {}, {}, true}).has_value();
    });
    return ready ? std::move(driver) : nullptr;
  }

  std::optional<nlohmann::json> call(const std::string& method, const std::string& path,
                                     const nlohmann::json& body,
                                     std::chrono::seconds timeout = 30s) {
    HttpConnection connection(m_port, timeout);
    HttpRequest request{method, path, {{"Content-Type", "application/json"}}, body.dump(), true};
    if (method == "GET" || method == "DELETE") request.body.clear();
    const auto answer = connection.request(request);
    if (!answer) return std::nullopt;
    auto json = nlohmann::json::parse(answer->body, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
  }

  std::optional<std::string> new_session() {
    const nlohmann::json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", HALVEX_PROGRAM_PATH}}}}}}}};
    const auto answer = call("POST", "/session", capabilities, 60s);
    if (!answer || !answer->contains("value") || !(*answer)["value"].contains("sessionId")) {
      return std::nullopt;
    }
    return (*answer)["value"]["sessionId"].get<std::string>();
  }

  std::optional<nlohmann::json> execute(const std::string& session, const std::string& script) {
    const auto answer = call("POST", "/session/" + session + "/execute/sync",
                             {{"script", script}, {"args", nlohmann::json::array()}});
    if (!answer || !answer->contains("value")) return std::nullopt;
    return (*answer)["value"];
  }

 private:
  WebDriver() = default;
  std::uint16_t m_port = 0;
  std::unique_ptr<ChildProcess> m_process;
};

TEST_F(AppProcessTest, ThePageCallsCommandsAndRestartsTheProgram) {
  AppHome home(m_sim->bus_address());
  auto driver = WebDriver::start(home.env_with("HALVEX_TEST_AUTOMATION=1"));
  ASSERT_NE(driver, nullptr);
  const auto session = driver->new_session();
  ASSERT_TRUE(session.has_value()) << "no WebDriver session";
  const auto first = home.wait_for_runtime();
  ASSERT_TRUE(first.has_value());

  // The page is the app's entry page, with the bridge, and a command answers.
  EXPECT_TRUE(wait_until([&] {
    const auto ready = driver->execute(*session, "return document.readyState");
    return ready && *ready == "complete";
  }));
  EXPECT_EQ(driver->execute(*session, "return location.href"), "halvex://localhost/");
  EXPECT_EQ(driver->execute(*session, "return typeof window.__HALVEX__.invoke"), "function");
  const auto config =
      driver->execute(*session, "return window.__HALVEX__.invoke('get_config', {})");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ((*config)["activeTheme"], "default") << config->dump();

  const auto shot = driver->call("GET", "/session/" + *session + "/screenshot", {});
  if (shot && shot->contains("value") && (*shot)["value"].is_string()) {
    const fs::path dir = HALVEX_GUI_ARTIFACTS_DIR;
    fs::create_directories(dir);
    { std::ofstream(dir / "app-window.base64") << (*shot)["value"].get<std::string>(); }
    const std::string decode = "base64 -d '" + (dir / "app-window.base64").string() + "' > '" +
                               (dir / "app-window.png").string() + "'";
    EXPECT_EQ(std::system(decode.c_str()), 0);
    fs::remove(dir / "app-window.base64");
  }

  // relaunch(): runtime.json and the tray icon's folder go with the old image, the new one makes
  // its own.
  ASSERT_TRUE(wait_until([&] { return home.tray_dirs().size() == 1; }));
  const auto first_tray = home.tray_dirs();
  driver->execute(*session, "window.__HALVEX__.relaunch(); return true");
  const auto second = home.wait_for_runtime(first);
  ASSERT_TRUE(second.has_value()) << "no runtime.json after the restart";
  EXPECT_EQ(post_hook(*second), 200u);
  EXPECT_TRUE(wait_until([&] {
    const auto now = home.tray_dirs();
    return now.size() == 1 && now != first_tray;
  })) << testing::PrintToString(home.tray_dirs());
  // The restarted program is no child of the test: end it through its pid.
  ::kill(static_cast<pid_t>(second->pid), SIGTERM);
  EXPECT_TRUE(home.wait_for_runtime_gone());
  EXPECT_TRUE(wait_until([&] { return home.tray_dirs().empty(); }))
      << testing::PrintToString(home.tray_dirs());
}

// The tray host is in this process, on the session bus the program uses.
TEST_F(AppProcessTest, TheTrayMenuShowsTheConfigurationAndItsClicksSaveAndQuit) {
  AppHome home(m_sim->bus_address());
  fs::create_directories(home.halvex_home());
  { std::ofstream(home.config_file()) << R"({"badgeOrientation":"vertical"})"; }
  test_support::BusPeer peer;
  test_support::FakeWatcher watcher(peer);
  ASSERT_TRUE(watcher.owned());
  auto app = ChildProcess::start({HALVEX_PROGRAM_PATH}, home.env());
  ASSERT_NE(app, nullptr);
  ASSERT_TRUE(home.wait_for_runtime().has_value()) << "no runtime.json";
  ASSERT_TRUE(wait_until([&] { return watcher.item().has_value(); }, 30s));
  EXPECT_EQ(watcher.item_property("Title"), "Halvex");

  const std::vector<std::string> expected{
      "显示窗口|on|-",         "当前状态：IDLE|off|-", "当前主题：default|off|-",
      "设备：未连接|off|-",    "徽章朝向|on|-",        "  横向|on|checkmark=0",
      "  纵向|on|checkmark=1", "打开配置|on|-",        "退出|on|-"};
  std::vector<std::string> lines;
  EXPECT_TRUE(wait_until([&] {
    lines = test_support::describe(watcher.layout());
    return lines == expected;
  })) << testing::PrintToString(lines);
  const test_support::MenuNode root = watcher.layout();
  EXPECT_EQ(root.children.size(), 7u);

  // Each click saves config.json and leaves exactly the clicked mark set.
  const struct {
    const char* label;
    const char* other;
    const char* saved;
  } clicks[] = {{"横向", "纵向", "horizontal"}, {"纵向", "横向", "vertical"}};
  for (const auto& c : clicks) {
    SCOPED_TRACE(c.label);
    const auto* entry = test_support::find_label(root, c.label);
    ASSERT_NE(entry, nullptr);
    watcher.click(entry->id);
    EXPECT_TRUE(wait_until([&] {
      const auto json =
          nlohmann::json::parse(read_text(home.config_file()).value_or(""), nullptr, false);
      return json.is_object() && json.value("badgeOrientation", "") == c.saved;
    }));
    EXPECT_TRUE(wait_until([&] {
      const auto now = watcher.layout();
      const auto* clicked = test_support::find_label(now, c.label);
      const auto* other = test_support::find_label(now, c.other);
      return clicked && other && clicked->toggle_state == 1 && other->toggle_state == 0;
    }));
  }
  EXPECT_FALSE(std::ranges::any_of(home.log_lines(), [](const std::string& line) {
    return line.find("WARN") != std::string::npos && line.find("托盘") != std::string::npos;
  })) << testing::PrintToString(home.log_lines());

  const auto* quit = test_support::find_label(root, "退出");
  ASSERT_NE(quit, nullptr);
  watcher.click(quit->id);
  EXPECT_EQ(app->wait(30s), 0);
  EXPECT_FALSE(fs::exists(home.runtime_file()));
  EXPECT_EQ(home.tray_dirs(), std::set<fs::path>{});
}

// GTK's dark preference follows the portal, and the page's prefers-color-scheme follows GTK.
TEST_F(AppProcessTest, ThePageFollowsTheDesktopColourScheme) {
  test_support::BusPeer peer;
  test_support::FakePortal portal(peer, 1);
  ASSERT_TRUE(portal.owned());
  AppHome home(m_sim->bus_address());
  auto driver = WebDriver::start(home.env_with("HALVEX_TEST_AUTOMATION=1"));
  ASSERT_NE(driver, nullptr);
  const auto session = driver->new_session();
  ASSERT_TRUE(session.has_value()) << "no WebDriver session";
  const auto runtime = home.wait_for_runtime();
  ASSERT_TRUE(runtime.has_value());

  const auto dark = [&] {
    return driver->execute(*session, "return matchMedia('(prefers-color-scheme: dark)').matches");
  };
  EXPECT_TRUE(wait_until([&] { return dark() == true; })) << dark().value_or("no answer");
  portal.change_scheme(2);
  EXPECT_TRUE(wait_until([&] { return dark() == false; })) << dark().value_or("no answer");
  portal.change_scheme(1);
  EXPECT_TRUE(wait_until([&] { return dark() == true; })) << dark().value_or("no answer");

  ::kill(static_cast<pid_t>(runtime->pid), SIGTERM);
  EXPECT_TRUE(home.wait_for_runtime_gone());
}

}  // namespace
}  // namespace halvex_lib
