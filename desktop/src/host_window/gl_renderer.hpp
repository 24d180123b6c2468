#pragma once
// What renders GL on the display: asked once at start-up to choose the web view's compositing.

#include <optional>
#include <string>

namespace halvex_lib::host_window {

// GL_RENDERER of a GDK GL context made for a window of its own on the default display; nothing
// when GDK cannot make one. Main thread, once GTK is initialised.
std::optional<std::string> gl_renderer();

}  // namespace halvex_lib::host_window
