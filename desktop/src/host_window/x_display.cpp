#include "host_window/x_display.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

namespace halvex_lib::host_window {

namespace {

// Set once on the main thread, before the connection can be lost.
void (*g_clean_up)() = nullptr;
XIOErrorHandler g_toolkit_handler = nullptr;

int on_connection_lost(Display* display) {
  if (g_clean_up != nullptr) g_clean_up();
  if (g_toolkit_handler != nullptr) return g_toolkit_handler(display);
  // GDK always installs one; without it, end as GDK's does.
  ::_exit(1);
}

}  // namespace

void clean_up_when_display_is_lost(void (*clean_up)()) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  g_clean_up = clean_up;
  // The handler is one for the whole process, so it covers every connection to the server.
  g_toolkit_handler = XSetIOErrorHandler(on_connection_lost);
}

}  // namespace halvex_lib::host_window
