/*
 * Shows the embedded UI in a WebKit view and carries calls, replies and events between the page
 * and the program. The UI's files are served from memory through a custom URI scheme. A string
 * posted by an app page is parsed into a command call, a URL to open or a relaunch, and its answer
 * returns through the main queue, in one order with the events. Queued answers and sink events
 * hold a weak pointer to the shell, so they do nothing once it is destroyed. A page generation,
 * raised at each committed load, keeps an answer from reaching a later page.
 */
#include "host_window/web_shell.hpp"

#include <libsoup/soup.h>

#include <utility>
#include <variant>

#include "host_logic/open_url.hpp"
#include "logging/logging.hpp"

// The page's reply object is a boxed type of WebKit's: its release for GRef.
template <>
struct halvex_lib::host_gtk::detail::Unref<WebKitScriptMessageReply> {
  void operator()(WebKitScriptMessageReply* reply) const {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
  }
};

namespace halvex_lib::host_window {

using host_gtk::GRef;
using host_gtk::share;

namespace {

constexpr halvex_core::logging::Logger shell_log{"halvex_lib::host_window::web_shell"};

// The name the page posts to (window.webkit.messageHandlers.halvex).
constexpr const char* kHandlerName = "halvex";

// Runs in the page with `name` and `payload` (the JSON text) as arguments: the payload is only
// ever parsed by the bridge script, never pasted into script text.
constexpr const char* kEventFunction =
    "const bridge = window.__HALVEX__; if (bridge) { bridge.__event(name, payload); }";

// Joins one lambda per message type into a single visitor; a variant alternative that no lambda
// accepts stops the build at std::visit.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// WebKit does not take over the error, so the local reference frees it after the call.
void finish_not_found(WebKitURISchemeRequest* request) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
}

// Besides the app's own pages only the exact address about:blank passes.
bool may_navigate_to(std::string_view uri) {
  return host_logic::is_app_page(uri) || uri == "about:blank";
}

}  // namespace

// One call of the page waiting for its answer. Created, answered and released on the main thread.
struct WebShell::PendingCall {
  // A reference of its own, because the answer usually comes after the signal handler that
  // received the reply object has returned.
  GRef<WebKitScriptMessageReply> reply;
  GRef<JSCContext> context;
  // The shell's page generation when the message arrived; finish() compares it with the current
  // one.
  std::uint64_t generation = 0;
  // Set by the first finish(), so that a second answer to the same call is ignored.
  bool answered = false;

  PendingCall(WebKitScriptMessageReply* r, JSCContext* c, std::uint64_t g)
      : reply(webkit_script_message_reply_ref(r)), context(share(c)), generation(g) {}
};

// Hands an answer to the main queue, behind every reply and event queued before it.
void WebShell::post_answer(MainQueue& queue, std::weak_ptr<WebShell*> shell,
                           std::shared_ptr<PendingCall> call, std::string envelope) {
  queue.post([shell = std::move(shell), call = std::move(call), envelope = std::move(envelope)] {
    // The shell may have been destroyed while the item waited, and the call is null when a
    // responder answers a second time; in both cases the envelope is dropped.
    if (auto alive = shell.lock(); alive && call) (*alive)->finish(*call, envelope);
  });
}

// The answer path of one command call: the envelope travels through the main queue.
class WebShell::Responder final : public commands::Responder {
 public:
  Responder(std::shared_ptr<MainQueue> queue, std::weak_ptr<WebShell*> shell,
            std::shared_ptr<PendingCall> call)
      : m_queue(std::move(queue)), m_shell(std::move(shell)), m_call(std::move(call)) {}

  void resolve(std::string value_json) override { answer(host_logic::ok_envelope(value_json)); }
  void reject(std::string error_json) override { answer(host_logic::error_envelope(error_json)); }

 private:
  // Moving the call out gives this responder one answer: after resolve(), a later reject() posts a
  // null call, which the queued item skips. Nothing here touches WebKit, only the queue.
  void answer(std::string envelope) {
    post_answer(*m_queue, m_shell, std::move(m_call), std::move(envelope));
  }

  std::shared_ptr<MainQueue> m_queue;
  std::weak_ptr<WebShell*> m_shell;
  std::shared_ptr<PendingCall> m_call;
};

// An event sink that may outlive the shell: it shares the queue but holds the shell weakly, and
// looks it up when the item runs, not when the event is emitted.
class WebShell::Events final : public EventSink {
 public:
  Events(std::shared_ptr<MainQueue> queue, std::weak_ptr<WebShell*> shell)
      : m_queue(std::move(queue)), m_shell(std::move(shell)) {}

  void emit(std::string_view event, std::string payload_json) override {
    // The name is copied because the view passed to emit() need not last until the queue gets to
    // the item.
    m_queue->post([shell = m_shell, name = std::string(event), payload = std::move(payload_json)] {
      if (auto alive = shell.lock()) (*alive)->deliver_event(name, payload);
    });
  }

 private:
  std::shared_ptr<MainQueue> m_queue;
  std::weak_ptr<WebShell*> m_shell;
};

WebShell::WebShell(WebShellOptions options, std::shared_ptr<MainQueue> queue,
                   WebShellHandlers handlers)
    : m_options(std::move(options)),
      m_queue(std::move(queue)),
      m_handlers(std::move(handlers)),
      m_alive(std::make_shared<WebShell*>(this)) {
  // The HSTS cache gets a folder under the website data, not under the caches: a data folder /d
  // gives /d/hsts. With no cache folder given, WebKit chooses its own place for the caches.
  if (m_options.data_dir) {
    const std::string hsts = (*m_options.data_dir / "hsts").string();
    g_autoptr(WebKitWebsiteDataManager) data =
        m_options.cache_dir
            ? webkit_website_data_manager_new("base-data-directory", m_options.data_dir->c_str(),
                                              "base-cache-directory", m_options.cache_dir->c_str(),
                                              "hsts-cache-directory", hsts.c_str(), nullptr)
            : webkit_website_data_manager_new("base-data-directory", m_options.data_dir->c_str(),
                                              "hsts-cache-directory", hsts.c_str(), nullptr);
    m_context.reset(webkit_web_context_new_with_website_data_manager(data));
  } else {
    // Without a data folder WebKit's default context is used, and a cache folder in the options is
    // not looked at.
    m_context.reset(webkit_web_context_new());
  }
  if (m_options.automation) {
    webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
    m_signals.emplace_back(m_context.get(),
                           g_signal_connect(m_context.get(), "automation-started",
                                            G_CALLBACK(&WebShell::on_automation_started), this));
  }

  const std::string scheme(host_logic::kAppScheme);
  webkit_web_context_register_uri_scheme(m_context.get(), scheme.c_str(),
                                         &WebShell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
  // Makes WebKit treat pages of this scheme as secure content, as it does those of https.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Not registered as local: WebKit then refuses every subresource and fetch of the page, even
  // from its own origin, and the entry page stays blank.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  m_content.reset(webkit_user_content_manager_new());
  const std::string pattern = std::string(host_logic::kAppOrigin) + "/*";
  const char* const allowed[] = {pattern.c_str(), nullptr};
  // Injected at document start, so the bridge is there before the page's own scripts run, and only
  // into the top frame of addresses under the app's origin; embedded frames do not get it.
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(m_options.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(m_content.get(), script);
  // The signal's detail after the two colons must stay equal to kHandlerName, or messages are
  // received under a name that nothing listens to. Connected before the name is registered, so
  // that no message can arrive without a handler.
  m_signals.emplace_back(
      m_content.get(),
      g_signal_connect(m_content.get(), "script-message-with-reply-received::halvex",
                       G_CALLBACK(&WebShell::on_message), this));
  webkit_user_content_manager_register_script_message_handler_with_reply(m_content.get(),
                                                                         kHandlerName, nullptr);

  // A new widget has a floating reference; sinking it makes m_view an owner beside the container
  // that the view is later added to. The context, the content manager and the automation flag can
  // be set only at construction, so they must be ready by now.
  m_view.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(), "user-content-manager", m_content.get(),
      "is-controlled-by-automation", m_options.automation, nullptr))));
  // For other values WebKit's own acceleration policy stays in place.
  if (m_options.compositing == host_logic::WebviewCompositing::never) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(m_view.get()),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  const auto connect = [this](const char* signal, GCallback handler) {
    m_signals.emplace_back(m_view.get(), g_signal_connect(m_view.get(), signal, handler, this));
  };
  connect("decide-policy", G_CALLBACK(&WebShell::on_decide_policy));
  connect("create", G_CALLBACK(&WebShell::on_create));
  connect("load-changed", G_CALLBACK(&WebShell::on_load_changed));
  connect("close", G_CALLBACK(&WebShell::on_view_close));
}

WebShell::~WebShell() {
  // First of all, so that answers and sink events still in the queue can no longer lock their weak
  // pointer and reach a shell being taken apart.
  m_alive.reset();
  // The handlers go before the objects they were connected to (the members' order).
  m_signals.clear();
}

void WebShell::load_app() {
  webkit_web_view_load_uri(m_view.get(), std::string(host_logic::kAppRootUrl).c_str());
}

std::shared_ptr<EventSink> WebShell::event_sink() {
  return std::make_shared<Events>(m_queue, m_alive);
}

void WebShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<WebShell*>(self)->serve(request);
}

// Answers one request for a UI file; a foreign address, an unknown path and a file that does not
// decompress all end as "not found".
void WebShell::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !host_logic::is_app_page(uri)) {
    finish_not_found(request);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto match = host_logic::lookup_ui_asset(m_options.assets, path != nullptr ? path : "");
  if (!match) {
    finish_not_found(request);
    return;
  }
  // The file is decompressed again for each request; no decompressed copy is kept between
  // requests.
  auto body = host_logic::brotli_decompress(match->asset->bytes);
  if (!body) {
    shell_log.error("界面文件 {} 无法解压: {}", match->asset->path, body.error().display());
    finish_not_found(request);
    return;
  }
  // The text moves to the heap because WebKit may read the stream after this function returns. The
  // GBytes owns it from here and deletes it with its last reference, which the stream shares.
  auto* held = new std::string(std::move(*body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      held->data(), held->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      held);
  const auto size = static_cast<gint64>(held->size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string content_type(host_logic::content_type_for(match->asset->path));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // An empty policy sends no header at all.
  if (!m_options.content_security_policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                m_options.content_security_policy.c_str());
  }
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // Takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Takes one message of the page. Returning TRUE tells WebKit that the reply is handled here, even
// though it is sent later: the pending call keeps the reply object alive until then.
gboolean WebShell::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self) {
  auto* shell = static_cast<WebShell*>(self);
  auto call =
      std::make_shared<PendingCall>(reply, jsc_value_get_context(value), shell->m_page_generation);
  // Moves the call away, so it can be used once, and each use is followed by a return.
  const auto refuse = [&](std::string_view text) {
    post_answer(*shell->m_queue, shell->m_alive, std::move(call),
                host_logic::error_text_envelope(text));
  };
  // The page may have been replaced by one of another origin since the view was set up: every
  // message is checked against the page that sent it.
  const char* uri = webkit_web_view_get_uri(shell->m_view.get());
  if (uri == nullptr || !host_logic::is_app_page(uri)) {
    shell_log.warn("拒绝来自应用以外页面的调用",
                   {halvex_core::logging::field("uri", uri ? uri : "")});
    refuse("calls are accepted from the app's pages only");
    return TRUE;
  }
  // The bridge protocol is JSON text in a string; a posted object or number is refused, not
  // converted.
  if (!jsc_value_is_string(value)) {
    refuse("invalid message: not a JSON text");
    return TRUE;
  }
  g_autofree char* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  shell->handle_message(message, std::move(call));
  return TRUE;
}

// Parses the text and acts on the kind of message found. Answers made here are queued too, so they
// cannot overtake replies or events already waiting.
void WebShell::handle_message(const std::string& text, std::shared_ptr<PendingCall> shared) {
  const auto answer_later = [this, &shared](std::string envelope) {
    post_answer(*m_queue, m_alive, shared, std::move(envelope));
  };
  auto message = host_logic::parse_bridge_message(text);
  if (!message) {
    answer_later(host_logic::error_text_envelope(message.error().display()));
    return;
  }
  std::visit(Overloaded{
                 [&](host_logic::InvokeMessage& invoke) {
                   // The command may answer during this call or long after it: the responder
                   // shares the pending call and needs the shell only when its answer is
                   // delivered.
                   m_handlers.invoke(std::move(invoke),
                                     commands::Reply(std::make_unique<Responder>(
                                         m_queue, std::weak_ptr<WebShell*>(m_alive), shared)));
                 },
                 [&](host_logic::OpenUrlMessage& open) {
                   // The address comes from the page, so it is checked before the system's handler
                   // sees it; a refused one is answered with an error and never opened.
                   if (!host_logic::is_openable_url(open.url)) {
                     answer_later(host_logic::error_text_envelope(host_logic::kUrlNotAllowedText));
                     return;
                   }
                   const auto opened = m_handlers.open_url(open.url);
                   answer_later(opened ? host_logic::ok_envelope("null")
                                       : host_logic::error_text_envelope(opened.error().text));
                 },
                 [&](host_logic::RelaunchMessage&) {
                   // The answer is queued before the relaunch, so the first-in, first-out queue
                   // hands it over before the event loop is told to quit. The queued item copies
                   // the handler and does not depend on the shell.
                   answer_later(host_logic::ok_envelope("null"));
                   m_queue->post([relaunch = m_handlers.relaunch] { relaunch(); });
                 },
             },
             *message);
}

// Delivers an envelope at most once, and only to the page that asked. A call made at generation 3
// whose page is reloaded meanwhile finds 4 here and is dropped without a reply.
void WebShell::finish(PendingCall& call, const std::string& envelope) {
  if (call.answered) return;
  call.answered = true;
  if (call.generation != m_page_generation) {
    // The page that asked is gone (reloaded or navigated); its promise went with it.
    shell_log.debug("页面已重新加载，丢弃旧页面的调用结果");
    return;
  }
  g_autoptr(JSCValue) value = jsc_value_new_string(call.context.get(), envelope.c_str());
  webkit_script_message_reply_return_value(call.reply.get(), value);
}

// Calls the bridge in the current page with the event. It is dropped, not kept for later, when the
// view shows no app page.
void WebShell::deliver_event(const std::string& name, const std::string& payload_json) {
  const char* uri = webkit_web_view_get_uri(m_view.get());
  if (uri == nullptr || !host_logic::is_app_page(uri)) return;
  // GVariant strings must be valid UTF-8. With an explicit length the check also fails on an
  // embedded NUL, so c_str() below cannot cut the text short.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
    shell_log.warn("事件 {} 的内容不是 UTF-8，未发送", name);
    return;
  }
  GVariantBuilder arguments;
  // The dictionary's keys become the parameter names of kEventFunction, so they must match the
  // names used there. A payload {"a":1} arrives as that text, not as an object.
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  // The call takes the floating dictionary. The completion callback uses the view it is given and
  // no shell pointer; a script failure is only logged.
  webkit_web_view_call_async_javascript_function(
      m_view.get(), kEventFunction, -1, g_variant_builder_end(&arguments), nullptr, nullptr,
      nullptr,
      [](GObject* view, GAsyncResult* result, gpointer) {
        g_autoptr(GError) error = nullptr;
        g_autoptr(JSCValue) value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        if (error != nullptr) shell_log.debug("事件未送达页面: {}", error->message);
      },
      nullptr);
}

gboolean WebShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  // Requests for a new window are refused whatever their address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Returning FALSE leaves the decision to WebKit's default; response decisions go this way, as do
  // permitted navigations below. TRUE means that it was settled here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A navigation without an address is refused like a foreign one.
  if (uri != nullptr && may_navigate_to(uri)) return FALSE;
  shell_log.warn("拒绝离开应用的导航", {halvex_core::logging::field("uri", uri ? uri : "")});
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* WebShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // With no view returned, WebKit opens no second window for the page.
  return nullptr;
}

void WebShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Commit is the point where the new document replaces the old one. Counting at the start of a
  // load would drop answers for a page that is still shown, and would do so even if the load then
  // failed.
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<WebShell*>(self)->m_page_generation;
}

WebKitWebView* WebShell::on_automation_view(WebKitAutomationSession*, gpointer self) {
  // Automation drives the view that the window already shows, not a new one; WebKit accepts it
  // because it was built with the automation flag.
  return static_cast<WebShell*>(self)->m_view.get();
}

void WebShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  // The session asks for its view through this signal, which can be connected only once the
  // session exists.
  g_signal_connect(session, "create-web-view", G_CALLBACK(&WebShell::on_automation_view), self);
}

void WebShell::on_view_close(WebKitWebView*, gpointer self) {
  auto* shell = static_cast<WebShell*>(self);
  // The close handler is optional; without one the page's request to close has no effect here.
  if (shell->m_closed) shell->m_closed();
}

}  // namespace halvex_lib::host_window
