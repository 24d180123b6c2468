#include "host_window/program.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/app_info.hpp"
#include "app/setup.hpp"
#include "commands/dispatch.hpp"
#include "device/device_session.hpp"
#include "host_logic/webview_paths.hpp"
#include "host_window/embedded_ui.hpp"
#include "host_window/gl_renderer.hpp"
#include "host_window/x_display.hpp"
#include "logging/logging.hpp"
#include "storage/runtime_file.hpp"

namespace halvex_lib::host_window {

namespace {

constexpr halvex_core::logging::Logger log{"halvex_lib::host"};

constexpr int kIconSize = 32;

// How long an exit waits for the log file's last lines: a file whose disk stops answering must not
// hold the exit.
constexpr std::chrono::seconds kExitFlushLimit{2};

// What every exit path removes: runtime.json, so that no client is sent to a port nobody serves,
// and the tray icon's folder.
void remove_own_files() {
  storage::remove_runtime(storage::Environment::process());
  host_gtk::remove_tray_icon_dir();
}

// The log file's last lines and the standard streams, before an exit that skips the exit handlers.
void flush_before_exit() {
  (void)halvex_core::logging::flush_for(kExitFlushLimit);
  std::fflush(nullptr);
}

// The clean-up before an _exit() outside `leave`: a failed start-up, a lost X display.
void leave_nothing_behind() {
  remove_own_files();
  flush_before_exit();
}

void set_window_icon(GtkWindow* window) {
  const std::string_view rgba = host_file("icon-32x32.rgba");
  if (rgba.size() != static_cast<std::size_t>(kIconSize * kIconSize * 4)) return;
  g_autoptr(GBytes) bytes = g_bytes_new_static(rgba.data(), rgba.size());
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                        kIconSize, kIconSize, kIconSize * 4);
  gtk_window_set_icon(window, icon);
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  // Closing hides: the program keeps serving hook requests until it is told to quit.
  gtk_widget_hide(window);
  return TRUE;
}

gboolean on_signal(gpointer data) {
  request_exit(*static_cast<Program*>(data), 0);
  return G_SOURCE_CONTINUE;
}

bool automation_requested() {
  const char* value = std::getenv("HALVEX_TEST_AUTOMATION");
  return value != nullptr && std::string_view(value) == "1";
}

// This process is the primary instance: a logout or a service manager ends it through the same
// exit path as a quit.
void become_primary(Program& program) {
  program.primary = true;
  g_unix_signal_add(SIGTERM, on_signal, &program);
  g_unix_signal_add(SIGINT, on_signal, &program);
  g_unix_signal_add(SIGHUP, on_signal, &program);
  program.runtime = std::make_unique<Runtime>();
}

void build_window(Program& program) {
  program.window = gtk_application_window_new(program.application.get());
  GtkWindow* window = GTK_WINDOW(program.window);
  gtk_window_set_title(window, "Halvex");
  gtk_window_set_default_size(window, 1000, 600);
  set_window_icon(window);
  g_signal_connect(program.window, "delete-event", G_CALLBACK(on_delete), nullptr);
}

// Start-up of the application state, with the tray icon that start-up installs once the handle
// exists (without an indicator library it logs a WARN and the program runs without a tray). A
// failure ends the process.
void start_application(Program& program, const storage::Environment& environment) {
  TrayFactory tray = [&program](const std::shared_ptr<AppHandle>& app) {
    return host_gtk::install_tray(app, program.queue,
                                  host_gtk::make_main_window(GTK_WINDOW(program.window)));
  };
  SetupInputs inputs{
      .environment = environment, .ports = build_ports(program), .tray = std::move(tray)};
  // The light's one session, made by start-up once the handle exists; the device commands act on
  // it.
  inputs.device_session = [&program](const std::shared_ptr<AppHandle>& app) -> AutoConnect {
    program.device = std::make_shared<device::DeviceSession>(app);
    return [session = program.device](std::optional<halvex_core::config::RememberedDevice> light) {
      return device::auto_connect_remembered_device(session, std::move(light));
    };
  };
  auto app = setup(*program.runtime, std::move(inputs));
  if (!app) {
    std::fprintf(stderr, "Failed to setup app: %s\n", app.error().display().c_str());
    // A task that start-up had begun may have written runtime.json already.
    leave_nothing_behind();
    ::_exit(1);
  }
  program.app = std::move(*app);
  program.bodies = commands::program_command_bodies(program.device);
}

// An end through exit() (a library giving up) runs the exit handlers: runtime.json and the tray
// icon's folder go then too. Registered after the logging set-up, so that it runs before the log
// file's own exit handler.
void leave_nothing_at_exit() {
  std::atexit(remove_own_files);
}

// No accelerated compositing where GL renders in software: there it costs a core. Decided before
// the web view is made, and said in one INFO line.
host_logic::WebviewCompositing choose_compositing(const storage::Environment& environment) {
  const host_logic::CompositingChoice choice =
      host_logic::choose_webview_compositing(environment, [] { return gl_renderer(); });
  log.info(host_logic::describe_compositing(choice));
  return choice.compositing;
}

WebShellOptions web_shell_options(const storage::Environment& environment,
                                  host_logic::WebviewCompositing compositing) {
  // The web view's folders hold what the page stored: private before WebKit gets them.
  const host_logic::WebviewDirs webview_dirs = host_logic::prepare_webview_dirs(environment);
  WebShellOptions options{
      .assets = ui_assets(),
      .content_security_policy = std::string(host_file("csp.txt")),
      .bridge_script = std::string(host_file("bridge-shim.js")),
      .data_dir = webview_dirs.data,
      .cache_dir = webview_dirs.cache,
      .automation = automation_requested(),
      .compositing = compositing,
  };
  // The policy file ends with a line break, which a header value must not carry.
  while (!options.content_security_policy.empty() &&
         (options.content_security_policy.back() == '\n' ||
          options.content_security_policy.back() == '\r')) {
    options.content_security_policy.pop_back();
  }
  return options;
}

// The web view with the bridge to the command table, in the window, loading the UI.
void build_web_shell(Program& program, const storage::Environment& environment,
                     host_logic::WebviewCompositing compositing) {
  WebShellHandlers handlers{
      .invoke =
          [&program](host_logic::InvokeMessage call, commands::Reply reply) {
            commands::dispatch_command(program.bodies, program.app, call.name, call.args_json,
                                       std::move(reply));
          },
      .open_url =
          [&program](const std::string& url) { return program.app->url_opener().open_url(url); },
      .relaunch = [&program] { request_relaunch(program); },
  };
  program.shell = std::make_unique<WebShell>(web_shell_options(environment, compositing),
                                             program.queue, std::move(handlers));
  program.shell->on_close([&program] { request_exit(program, 0); });
  gtk_container_add(GTK_CONTAINER(program.window), program.shell->widget());
  gtk_widget_show(program.shell->widget());
  program.shell->load_app();
}

void on_startup(GApplication*, gpointer data) {
  auto& program = *static_cast<Program*>(data);
  become_primary(program);
  build_window(program);
  // The toolkit ends the process with _exit() when it loses its X display (a virtual display
  // stopped together with the program, an X logout), which runs no exit handler: a handler chained
  // in front of its own removes the program's files first. Set before start-up, whose hook-server
  // task writes runtime.json. Under Wayland the toolkit aborts on a lost display, which no handler
  // of the program sees: runtime.json then stays until the next start writes its own, the tray
  // folder until the next start sweeps it.
  clean_up_when_display_is_lost(leave_nothing_behind);
  // Start-up first, so that the hook API answers while the web view is still being built.
  const auto environment = storage::Environment::process();
  start_application(program, environment);
  leave_nothing_at_exit();
  // GTK's dark preference follows the desktop's, and the page's prefers-color-scheme with it.
  program.colours = host_gtk::follow_colour_scheme();
  build_web_shell(program, environment, choose_compositing(environment));
}

void on_activate(GApplication*, gpointer data) {
  show_main_window(*static_cast<Program*>(data));
}

[[noreturn]] void leave(Program& program) {
  // The exit path: runtime.json and the tray icon's folder go, the log file gets its last lines,
  // then the process ends or becomes the program again. Tasks still running on the runtime are
  // not unwound: they end with the process.
  remove_own_files();
  if (program.relaunch) {
    log.info("程序重新启动");
    flush_before_exit();
    // The loop has ended, so the bus name is released and the new image becomes the primary.
    char* const argv[] = {program.argv0.data(), nullptr};
    ::execv("/proc/self/exe", argv);
    log.error("重新启动失败: {}", std::strerror(errno));
  }
  flush_before_exit();
  ::_exit(program.exit_code);
}

}  // namespace

void request_exit(Program& program, int code) {
  program.exit_code = code;
  g_application_quit(G_APPLICATION(program.application.get()));
}

void request_relaunch(Program& program) {
  program.relaunch = true;
  g_application_quit(G_APPLICATION(program.application.get()));
}

void show_main_window(Program& program) {
  if (program.window == nullptr) return;
  gtk_widget_show(program.window);
  gtk_window_present(GTK_WINDOW(program.window));
}

int run(const char* argv0) {
  // Lives until the process ends: tasks and posted work refer to it.
  auto* program = new Program;
  program->argv0 = argv0;
  program->queue = std::make_shared<MainQueue>();
  program->application.reset(
      gtk_application_new(std::string(kAppId).c_str(), G_APPLICATION_DEFAULT_FLAGS));
  GtkApplication* application = program->application.get();
  program->lifecycle.emplace_back(
      application, g_signal_connect(application, "startup", G_CALLBACK(on_startup), program));
  program->lifecycle.emplace_back(
      application, g_signal_connect(application, "activate", G_CALLBACK(on_activate), program));
  char* const argv[] = {program->argv0.data(), nullptr};
  const int status = g_application_run(G_APPLICATION(application), 1, const_cast<char**>(argv));
  if (program->primary) leave(*program);
  return status;
}

}  // namespace halvex_lib::host_window
