#pragma once
// The GTK services the desktop host installs: the tray icon and its menu (an indicator library
// loaded at run time), the native file dialogs, and the desktop's light or dark preference.
// Everything here is called on the GTK main thread, after gtk_init.
//
// How the host wires them, in its `startup` on the main thread:
//   auto window = host_gtk::make_main_window(main_gtk_window);
//   inputs.ports.dialogs = host_gtk::make_gtk_dialogs(main_thread, main_gtk_window);
//   inputs.tray = [&](const std::shared_ptr<AppHandle>& app) {
//     return host_gtk::install_tray(app, main_thread, window);
//   };
//   auto colours = host_gtk::follow_colour_scheme();  // kept for the program's life
// where `main_thread` is the host's one FIFO to the main context (the same the page's events
// and replies take). setup() logs a tray error as a WARN and runs on without a tray.

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "app/ports.hpp"
#include "base/result.hpp"
#include "tray/tray.hpp"

namespace halvex_lib::host_gtk {

using halvex_core::Result;

// The indicator library names, tried in this order.
inline constexpr const char* kIndicatorLibraries[] = {"libayatana-appindicator3.so.1",
                                                      "libappindicator3.so.1"};

// Shows and presents a GTK window for the tray's "show" and "config" entries.
std::shared_ptr<tray::MainWindow> make_main_window(GtkWindow* window);

// Builds the tray icon and its menu, whose clicks go to tray::handle_menu_event, and returns the
// tray the program updates. An error text when no indicator library loads. When no
// StatusNotifier watcher is on the session bus yet, a WARN is logged and the icon is kept: it
// registers when a tray host starts later.
Result<std::shared_ptr<Tray>, TrayUnavailable> install_tray(
    const std::shared_ptr<AppHandle>& app, std::shared_ptr<MainThread> main_thread,
    std::shared_ptr<tray::MainWindow> window);

// Removes the tray icon's folder now. For the exit paths, which end the process (or replace it)
// without running destructors; the icon may vanish from the tray at once. Main thread.
void remove_tray_icon_dir();

// Native file dialogs (GtkFileChooserNative) created on the main thread through `main_thread`;
// the answer is handed to the waiting task, nothing ever blocks on the dialog. `parent` may be
// null.
std::shared_ptr<Dialogs> make_gtk_dialogs(std::shared_ptr<MainThread> main_thread,
                                          GtkWindow* parent);

// Follows the desktop's colour scheme from the settings portal: dark (1) sets GTK's dark
// preference, light (2) clears it, anything else puts GTK's default back. Read at once and on
// every change; without a portal nothing happens. Stops following when the result goes away.
class ColourSchemeFollower;
std::shared_ptr<ColourSchemeFollower> follow_colour_scheme();

}  // namespace halvex_lib::host_gtk
