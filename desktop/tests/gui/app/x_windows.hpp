#pragma once
// The test's view of the virtual display: the program's main window found by its title and size,
// whether it is mapped, and the close request a window manager sends. Xlib stays in its own file:
// its macros (None, Status, Bool) would clash with the test's names.

#include <optional>

namespace halvex_lib::test_support {

// The program's main window: a top-level window titled "Halvex" at least 400 pixels wide (the tray
// icon's own small window carries the title too). Nothing when there is none.
std::optional<unsigned long> find_main_window();

// Whether that window is mapped and viewable.
bool main_window_viewable();

// Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window; whether it
// could be sent.
bool request_close(unsigned long window);

}  // namespace halvex_lib::test_support
