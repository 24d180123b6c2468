#pragma once
// The window's web view and everything between it and the program: the app's scheme answered
// from the embedded table, the bridge script injected into the app's own pages, the message
// handler that answers calls, events into the page, and the navigation lock that keeps the view
// on the app's origin. Main thread only, except where a member says otherwise.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ports.hpp"
#include "base/result.hpp"
#include "commands/reply.hpp"
#include "host_gtk/gobject_holder.hpp"
#include "host_logic/bridge_message.hpp"
#include "host_logic/ui_assets.hpp"
#include "host_logic/webview_compositing.hpp"
#include "host_window/main_queue.hpp"

namespace halvex_lib::host_window {

using halvex_core::Result;

struct WebShellOptions {
  std::span<const host_logic::UiAsset> assets;
  std::string content_security_policy;
  std::string bridge_script;
  // Where local storage lives; nothing: the web view's default.
  std::optional<std::filesystem::path> data_dir;
  // Where WebKit keeps its caches (with data_dir only); nothing: the web view's default.
  std::optional<std::filesystem::path> cache_dir;
  // Lets WebKitWebDriver drive this view.
  bool automation = false;
  // "never" sets WebKit's hardware-acceleration policy to never before the page loads.
  host_logic::WebviewCompositing compositing = host_logic::WebviewCompositing::unchanged;
};

struct WebShellHandlers {
  // A call of a command; the reply must be answered (commands::Reply makes sure of it).
  std::function<void(host_logic::InvokeMessage call, commands::Reply reply)> invoke;
  // Opens an address that passed the allow-list; the error text goes to the page.
  std::function<Result<void, UrlOpenError>(const std::string& url)> open_url;
  // The page asked for a restart; called after the call was answered.
  std::function<void()> relaunch;
};

class WebShell {
 public:
  WebShell(WebShellOptions options, std::shared_ptr<MainQueue> queue, WebShellHandlers handlers);
  ~WebShell();
  WebShell(const WebShell&) = delete;
  WebShell& operator=(const WebShell&) = delete;

  // The view (owned by the container it is added to, kept alive by this object too).
  GtkWidget* widget() const { return GTK_WIDGET(m_view.get()); }
  WebKitWebView* view() const { return m_view.get(); }

  // Loads the app's root page.
  void load_app();

  // Delivers an event to the page if it is an app page; from the main thread.
  void deliver_event(const std::string& name, const std::string& payload_json);

  // The event port of the program: hands each event to the main queue. Any thread.
  std::shared_ptr<EventSink> event_sink();

  // Called when the automation session closes the view.
  void on_close(std::function<void()> closed) { m_closed = std::move(closed); }

  // Which page generation a call came from; replies to an earlier one are dropped.
  std::uint64_t page_generation() const { return m_page_generation; }

 private:
  struct PendingCall;
  class Responder;
  class Events;

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession* session, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                    gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);

  void serve(WebKitURISchemeRequest* request);
  void handle_message(const std::string& text, std::shared_ptr<PendingCall> call);
  // Answers a call with an envelope once, unless the page that made it is gone.
  void finish(PendingCall& call, const std::string& envelope);
  static void post_answer(MainQueue& queue, std::weak_ptr<WebShell*> shell,
                          std::shared_ptr<PendingCall> call, std::string envelope);

  WebShellOptions m_options;
  std::shared_ptr<MainQueue> m_queue;
  WebShellHandlers m_handlers;
  std::function<void()> m_closed;
  host_gtk::GRef<WebKitWebContext> m_context;
  host_gtk::GRef<WebKitUserContentManager> m_content;
  host_gtk::GRef<WebKitWebView> m_view;
  // Declared after the objects, so the handlers are disconnected before the objects go.
  std::vector<host_gtk::SignalConnection> m_signals;
  std::uint64_t m_page_generation = 0;
  // Lets posted work find out that the shell is gone.
  std::shared_ptr<WebShell*> m_alive;
};

}  // namespace halvex_lib::host_window
