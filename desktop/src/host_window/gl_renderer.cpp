#include "host_window/gl_renderer.hpp"

#include <epoxy/gl.h>
#include <gdk/gdk.h>

#include "host_gtk/gobject_holder.hpp"

namespace halvex_lib::host_window {

namespace {

// GL_RENDERER of a context made for `window`; nothing when none can be made.
std::optional<std::string> renderer_of(GdkWindow* window) {
  g_autoptr(GError) error = nullptr;
  const auto context = host_gtk::adopt(gdk_window_create_gl_context(window, &error));
  if (context == nullptr || !gdk_gl_context_realize(context.get(), &error)) return std::nullopt;
  gdk_gl_context_make_current(context.get());
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::optional<std::string> name;
  if (renderer != nullptr) name = renderer;
  gdk_gl_context_clear_current();
  return name;
}

}  // namespace

std::optional<std::string> gl_renderer() {
  // A window of its own, never shown: once GDK has made a GL context for a window it paints that
  // window through GL from then on, which in software costs the main window a core.
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.width = 1;
  attributes.height = 1;
  GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
  if (window == nullptr) return std::nullopt;
  auto name = renderer_of(window);
  gdk_window_destroy(window);
  return name;
}

}  // namespace halvex_lib::host_window
