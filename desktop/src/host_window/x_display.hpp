#pragma once
// What happens when the X server goes away under the program (the display's server stopped, an X
// logout racing the program's own end): GDK's handler for a lost connection ends the process with
// _exit(), so no exit handler runs. Xlib stays in its own file: its macros (None, Status, Bool)
// would clash with the program's names.

namespace halvex_lib::host_window {

// On the X11 backend, puts a handler for a lost X connection in front of GDK's: it runs
// `clean_up`, then hands over to GDK's, which ends the process. Nothing on another backend. Main
// thread, once GDK has opened the default display (GDK installs its own handler then).
void clean_up_when_display_is_lost(void (*clean_up)());

}  // namespace halvex_lib::host_window
