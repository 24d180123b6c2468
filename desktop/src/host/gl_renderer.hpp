#pragma once
// What renders GL for the window: asked once at start-up to choose the web view's compositing.

#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace halvex_lib::host {

// GL_RENDERER of a GDK GL context made for `window` (which is realized for it); nothing when GDK
// cannot make one. Main thread.
std::optional<std::string> gl_renderer_of(GtkWidget* window);

}  // namespace halvex_lib::host
