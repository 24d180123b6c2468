#pragma once
// The desktop program: one GtkApplication per user session. The first launch builds the window,
// the web view and the application state and serves the hook API; a later launch only shows the
// first one's window and ends with status 0.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_handle.hpp"
#include "app/runtime.hpp"
#include "commands/command_bodies.hpp"
#include "device/device_session.hpp"
#include "host_gtk/gobject_holder.hpp"
#include "host_gtk/gtk_services.hpp"
#include "host_window/main_queue.hpp"
#include "host_window/web_shell.hpp"

namespace halvex_lib::host_window {

// The state of the running program, owned by `run` for the whole life of the process.
struct Program {
  std::string argv0;
  host_gtk::GRef<GtkApplication> application;
  // Its start-up and activation handlers.
  std::vector<host_gtk::SignalConnection> lifecycle;
  // Owned by the toolkit, as every top-level window is.
  GtkWidget* window = nullptr;
  std::shared_ptr<MainQueue> queue;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<WebShell> shell;
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<device::DeviceSession> device;
  commands::CommandBodies bodies;
  // Follows the desktop's light or dark preference for as long as the program runs.
  std::shared_ptr<host_gtk::ColourSchemeFollower> colours;
  // Set once this process is the primary instance (its start-up ran).
  bool primary = false;
  int exit_code = 0;
  bool relaunch = false;
};

// Runs the program; `argv0` is the only argument given to the application (so neither
// "--autostart" nor any other argument is parsed). Returns only in a second launch.
int run(const char* argv0);

// Leaves the event loop with `code` as the exit status, or to start again. Main thread.
void request_exit(Program& program, int code);
void request_relaunch(Program& program);

// Shows the main window and gives it the focus (ready, second launch, the tray's entry).
void show_main_window(Program& program);

// The ports the application state is built over, with the native file dialogs. Needs the window.
Ports build_ports(Program& program);

}  // namespace halvex_lib::host_window
