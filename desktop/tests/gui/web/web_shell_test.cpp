// The web view with the app's scheme and the production bridge script, in this process: pages
// served from a small test table, calls answered by a test command table, events, and the
// navigation lock. Runs under its own virtual display and session bus.
#include "host_window/web_shell.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "commands/app_error.hpp"
#include "host_window/embedded_ui.hpp"
#include "host_window/main_queue.hpp"

namespace halvex_lib::host_window {

using halvex_core::Result;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Brings up one real web view for the whole suite and drives it from the main thread. The fixture
// hands WebShell a Brotli-compressed asset table, a shared MainQueue and handlers that record into
// static fields. A test loads a page, runs script in it and turns the GTK main loop by hand until
// the expected effect shows, since page loads, script results and replies arrive through that
// loop. The recorded addresses, restart count and held reply are static and outlive a single test,
// so a test clears them or compares with an earlier value.
std::string compress(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  // The size goes in as the buffer's capacity and comes back as the number of bytes written, which
  // is the length the string is then cut to.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The test site: an entry page whose module imports another, so a page that got as far as
// running both says so in window.loaded.
struct TestSite {
  // Owns the compressed bytes of each file; the table beside it is built from these strings, entry
  // by entry in the same order.
  std::vector<std::string> compressed;
  std::vector<host_logic::UiAsset> table;

  TestSite() {
    const std::pair<const char*, const char*> files[] = {
        {"/index.html",
         "<!doctype html><html><head><title>Test entry</title>"
         "<script type=\"module\" src=\"/assets/app.js\"></script></head>"
         "<body><a id=\"out\" href=\"https://example.com/page\" target=\"_blank\">out</a>"
         "<a id=\"file\" href=\"file:///etc/passwd\" target=\"_blank\">file</a></body></html>"},
        {"/assets/app.js", "import { answer } from './dep.js'; window.loaded = answer;"},
        {"/assets/dep.js", "export const answer = 'module graph loaded';"},
    };
    // Room for the three files is taken up front, so adding one never moves the strings already
    // stored while table entries are being made from them.
    compressed.reserve(std::size(files));
    for (const auto& [path, text] : files) {
      compressed.push_back(compress(text));
      table.push_back({path, compressed.back()});
    }
  }
};

// Runs the main loop until `done` holds or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Does not block when nothing is pending; a blocking iteration could sleep past the deadline.
    // The short pause after it keeps the wait from using a whole processor core.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// One shell, window and site are shared by the tests of this suite, because they are made in
// SetUpTestSuite and not per test. Page state is renewed by calling load at the start of a test;
// the static records are not renewed by that.
class WebShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "halvex-web-XXXXXX").string();
    // mkdtemp replaces the X characters inside the pattern itself, so it needs a writable string;
    // the path is then copied into s_home.
    s_home = ::mkdtemp(pattern.data());
    s_site = new TestSite;
    s_queue = std::make_shared<MainQueue>();
    WebShellOptions options{
        .assets = s_site->table,
        .content_security_policy = "default-src 'self'; object-src 'none'",
        .bridge_script = std::string(host_file("bridge-shim.js")),
        .data_dir = s_home / "webview",
        .cache_dir = s_home / "cache",
        .automation = false,
        .compositing = host_logic::WebviewCompositing::never,
    };
    WebShellHandlers handlers{
        .invoke = [](host_logic::InvokeMessage call,
                     commands::Reply reply) { answer(std::move(call), std::move(reply)); },
        .open_url = [](const std::string& url) -> Result<void, UrlOpenError> {
          // Recorded only when the shell passes an address on, so a refused address can be
          // recognised by its absence here. The empty result reports success to the page.
          s_opened.push_back(url);
          return {};
        },
        .relaunch = [] { ++s_relaunches; },
    };
    s_shell = new WebShell(std::move(options), s_queue, std::move(handlers));
    // An offscreen window lets the view be realized and laid out at 800 by 600 without a visible
    // top-level window.
    s_window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(s_window), 800, 600);
    gtk_container_add(GTK_CONTAINER(s_window), s_shell->widget());
    gtk_widget_show_all(s_window);
  }

  static void TearDownTestSuite() {
    // The window goes first, then the shell whose view it contained, and the site last, so the
    // asset table is still there while the shell shuts down.
    gtk_widget_destroy(s_window);
    delete s_shell;
    delete s_site;
    // The error code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    fs::remove_all(s_home, ignored);
  }

  // The test command table.
  static void answer(host_logic::InvokeMessage call, commands::Reply reply) {
    const auto args = nlohmann::ordered_json::parse(call.args_json);
    if (call.name == "echo") {
      reply.resolve(args);
    } else if (call.name == "echo_later") {
      // The reply is moved into a detached thread and resolved there after 20 ms, so this case
      // also shows that an answer may come from outside the main thread. The arguments are copied
      // in because this function has returned by then.
      std::thread([args, reply = std::move(reply)]() mutable {
        std::this_thread::sleep_for(20ms);
        reply.resolve(args);
      }).detach();
    } else if (call.name == "fail") {
      reply.reject(
          commands::AppError{"BAD_REQUEST", "主题名非法", nlohmann::ordered_json{{"name", "x"}}});
    } else if (call.name == "hold") {
      // Keeps the call open by storing its reply; the test resolves it after the page that asked
      // has been replaced.
      s_held.emplace(std::move(reply));
    } else {
      reply.reject_text("Command " + call.name + " not found");
    }
  }

  // Loads a page and waits until it finished loading.
  static void load(const std::string& uri) {
    webkit_web_view_load_uri(s_shell->view(), uri.c_str());
    // A finished load does not prove that the address asked for was reached, only that the view is
    // idle again. Tests that care about the address or the content check these separately.
    ASSERT_TRUE(spin_until([] { return !webkit_web_view_is_loading(s_shell->view()); }));
  }

  // Runs `body` (an async function body) in the page and returns {"ok":…,"value"|"error":…}.
  static nlohmann::json run(const std::string& body) {
    // An undefined value is changed to null because JSON.stringify would otherwise leave the key
    // out. An Error has no enumerable message and would become {}, so its message is written out
    // as text; other rejection values are kept as they are.
    const std::string function =
        "return (async () => { " + body +
        " })().then(v => JSON.stringify({ok: true, value: v === undefined ? null : v}), "
        "e => JSON.stringify({ok: false, error: e instanceof Error ? 'Error: ' + e.message : e}));";
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_call_async_javascript_function(
        s_shell->view(), function.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* async, gpointer data) {
          auto* out = static_cast<Result*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), async, &error);
          if (value != nullptr) {
            char* text = jsc_value_to_string(value);
            out->text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            // Reached when the script call itself failed and no JSON came back. The message goes
            // under "script" and not "error", which tells it apart from a rejection made by the
            // page.
            out->text = nlohmann::json{{"ok", false}, {"script", error->message}}.dump();
            g_error_free(error);
          }
          out->done = true;
        },
        &result);
    EXPECT_TRUE(spin_until([&] { return result.done; }));
    // Parsing without exceptions gives a discarded value for bad text, so the comparison in the
    // test fails instead of an exception ending it.
    return nlohmann::json::parse(result.text, nullptr, false);
  }

  static std::string current_uri() {
    // WebKit returns null when the view has no address yet; building a string from that would be
    // undefined behaviour.
    const char* uri = webkit_web_view_get_uri(s_shell->view());
    return uri != nullptr ? uri : "";
  }

  static inline fs::path s_home;
  static inline TestSite* s_site = nullptr;
  static inline std::shared_ptr<MainQueue> s_queue;
  static inline WebShell* s_shell = nullptr;
  static inline GtkWidget* s_window = nullptr;
  static inline std::vector<std::string> s_opened;
  static inline int s_relaunches = 0;
  // Empty except between a "hold" call and the reset in the test that made it.
  static inline std::optional<commands::Reply> s_held;
};

TEST_F(WebShellTest, ServesTheEntryPageModulesAndRoutesFromTheTable) {
  // The root, an app route with and without a trailing slash, and the entry file by name must all
  // give the same page, although the table has no entry for /devices.
  for (const char* uri : {"halvex://localhost/", "halvex://localhost/devices",
                          "halvex://localhost/devices/", "halvex://localhost/index.html"}) {
    SCOPED_TRACE(uri);
    load(uri);
    // Polled because the check must hold once both modules have run: window.loaded is set by
    // app.js from a value that dep.js exports, so it proves that the two were fetched and
    // decompressed.
    EXPECT_TRUE(
        spin_until([] { return run("return window.loaded")["value"] == "module graph loaded"; }));
    EXPECT_EQ(run("return document.title")["value"], "Test entry");
    EXPECT_EQ(run("return typeof window.__HALVEX__")["value"], "object");
  }
  // An encoded slash after /assets finds the file; the policy travels with every answer.
  const auto fetched = run(
      "const r = await fetch('/assets%2Fdep.js'); "
      "return [r.status, r.headers.get('content-type'), r.headers.get('content-security-policy'), "
      "await r.text()]");
  // An assertion, not an expectation: without a successful fetch there is no array to index below,
  // and the dump shows why it failed.
  ASSERT_EQ(fetched["ok"], true) << fetched.dump();
  EXPECT_EQ(fetched["value"][0], 200);
  EXPECT_EQ(fetched["value"][1], "text/javascript");
  EXPECT_EQ(fetched["value"][2], "default-src 'self'; object-src 'none'");
  EXPECT_EQ(fetched["value"][3], "export const answer = 'module graph loaded';");
}

// WebKit's hardware-acceleration policy is set to never only when the options ask for it; the
// suite's shell asks.
TEST_F(WebShellTest, SetsTheAccelerationPolicyOnlyWhenAsked) {
  WebShellOptions options{
      .assets = s_site->table,
      .content_security_policy = "",
      .bridge_script = std::string(host_file("bridge-shim.js")),
      .data_dir = s_home / "other-webview",
      .cache_dir = s_home / "other-cache",
  };
  WebShell unchanged(std::move(options), s_queue, {});
  const auto policy = [](const WebShell& shell) {
    return webkit_settings_get_hardware_acceleration_policy(
        webkit_web_view_get_settings(shell.view()));
  };
  // Compared with "not never" rather than one exact value, because the default policy belongs to
  // WebKit and not to the shell.
  EXPECT_NE(policy(unchanged), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_EQ(policy(*s_shell), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

TEST_F(WebShellTest, CallsResolveOrRejectAsTheTableAnswers) {
  load("halvex://localhost/");
  struct Case {
    const char* name;
    std::string body;
    nlohmann::json expected;
  };
  // Each row is a script body and the whole JSON that run must return. The "not JSON" row posts to
  // the message handler directly, past the bridge script, so the outer result is ok and the
  // refusal is seen as the raw envelope text inside it.
  const Case cases[] = {
      {"sync round trip",
       "return await window.__HALVEX__.invoke('echo', {a: [1, '中文']})",
       {{"ok", true}, {"value", {{"a", {1, "中文"}}}}}},
      {"async round trip",
       "return await window.__HALVEX__.invoke('echo_later', {n: 7})",
       {{"ok", true}, {"value", {{"n", 7}}}}},
      {"arguments left out",
       "return await window.__HALVEX__.invoke('echo')",
       {{"ok", true}, {"value", nlohmann::json::object()}}},
      {"AppError object",
       "return await window.__HALVEX__.invoke('fail', {})",
       {{"ok", false},
        {"error",
         {{"code", "BAD_REQUEST"}, {"message", "主题名非法"}, {"details", {{"name", "x"}}}}}}},
      {"unknown command",
       "return await window.__HALVEX__.invoke('nope', {})",
       {{"ok", false}, {"error", "Command nope not found"}}},
      {"arguments not an object",
       "return await window.__HALVEX__.invoke('echo', [1])",
       {{"ok", false},
        {"error", "invalid args for command `echo`: the arguments must be a JSON object"}}},
      {"not JSON",
       "return await window.webkit.messageHandlers.halvex.postMessage('{oops')",
       {{"ok", true}, {"value", R"({"ok":false,"error":"invalid message: not JSON"})"}}},
      {"address refused",
       "return await window.__HALVEX__.openUrl('file:///etc/passwd')",
       {{"ok", false}, {"error", "url not allowed"}}},
      {"address opened",
       "return await window.__HALVEX__.openUrl('https://example.com/x')",
       {{"ok", true}, {"value", nullptr}}},
  };
  // Cleared first so that the comparison after the loop counts only this table's addresses: two
  // are asked for, and just the web one may reach the handler.
  s_opened.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.body), c.expected);
  }
  EXPECT_EQ(s_opened, std::vector<std::string>{"https://example.com/x"});

  // Target "_blank" links to web addresses go to the default handler; a file link is left alone.
  s_opened.clear();
  // Both links are clicked in one script, the web link first. The wait ends with the first
  // recorded address, and the exact comparison then requires that it is the only one.
  run("document.getElementById('out').click(); document.getElementById('file').click();");
  EXPECT_TRUE(spin_until([] { return !s_opened.empty(); }));
  EXPECT_EQ(s_opened, std::vector<std::string>{"https://example.com/page"});
  EXPECT_EQ(current_uri(), "halvex://localhost/");
}

TEST_F(WebShellTest, EventsArriveInOrderAndStayData) {
  load("halvex://localhost/");
  // The listener must be in place before the emitter starts, so the script awaits listen; got then
  // collects the payloads in order of arrival.
  run("window.got = []; await window.__HALVEX__.listen('device-fault', p => window.got.push(p));");
  // Texts that would break out of a script or string literal if a payload were pasted into source
  // unescaped: a closing script tag, three kinds of quote, and U+2028, which older JavaScript
  // treats as a line end.
  const std::vector<std::string> texts = {"</script><script>window.hacked=1</script>",
                                          "quote \" and ' and `", "line\u2028separator", "普通"};
  auto sink = s_shell->event_sink();
  constexpr int kEvents = 200;
  std::thread emitter([&] {
    for (int i = 0; i < kEvents; ++i) {
      // The index picks the text in turn, so event 5 carries texts[1], and the checks below can
      // work out the expected text from the number alone.
      sink->emit(
          "device-fault",
          nlohmann::json{{"n", i}, {"text", texts[static_cast<std::size_t>(i) % texts.size()]}}
              .dump());
    }
  });
  // Joining blocks the main thread and with it the main loop, so this also requires that emit
  // returns without waiting for that loop.
  emitter.join();
  ASSERT_TRUE(spin_until([] { return run("return window.got.length")["value"] == kEvents; }));
  const auto got = run("return window.got")["value"];
  for (int i = 0; i < kEvents; ++i) {
    EXPECT_EQ(got[i]["n"], i);
    EXPECT_EQ(got[i]["text"], texts[static_cast<std::size_t>(i) % texts.size()]);
  }
  // Would be set if the first text had run as a script instead of arriving as a string.
  EXPECT_EQ(run("return window.hacked === undefined")["value"], true);
}

TEST_F(WebShellTest, StaysOnTheAppsOriginAndDropsRepliesToAReloadedPage) {
  load("halvex://localhost/");
  // Navigation away, a new window and a foreign page are all refused.
  run("location.href = 'https://example.com/';");
  run("window.open('https://example.com/', '_blank');");
  webkit_web_view_load_html(s_shell->view(), "<p>foreign</p>", "https://foreign.invalid/");
  // The condition never holds, so this simply runs the loop for 300 ms to give the three attempts
  // time to take effect; the false result is expected and ignored.
  spin_until([] { return false; }, 300ms);
  EXPECT_EQ(current_uri(), "halvex://localhost/");
  EXPECT_EQ(run("return document.title")["value"], "Test entry");

  // A call still open when its page goes away: its late answer is dropped, and the new page
  // works as before.
  run("window.__HALVEX__.invoke('hold', {}); return true;");
  ASSERT_TRUE(spin_until([] { return s_held.has_value(); }));
  load("halvex://localhost/");
  // Resolved only after the reload has finished, so the page that made the call no longer exists
  // when the answer comes.
  s_held->resolve(nlohmann::ordered_json("late"));
  s_held.reset();
  spin_until([] { return false; }, 100ms);
  // A fresh call must get its own answer, x equal to 1, and not the late one.
  EXPECT_EQ(run("return await window.__HALVEX__.invoke('echo', {x: 1})")["value"]["x"], 1);

  // A restart asked for by the page is answered first, then handed on.
  const int before = s_relaunches;
  EXPECT_EQ(run("return await window.__HALVEX__.relaunch()")["ok"], true);
  EXPECT_TRUE(spin_until([&] { return s_relaunches == before + 1; }));
}

}  // namespace
}  // namespace halvex_lib::host_window

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Must come before the tests run, since the suite setup creates widgets; gtk_init ends the
  // program if no display can be opened.
  gtk_init(nullptr, nullptr);
  return RUN_ALL_TESTS();
}
