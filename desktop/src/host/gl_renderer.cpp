/*
 * Reads the GL renderer's name through a short-lived GDK context, released again on each path that
 * made one.
 */
#include "host/gl_renderer.hpp"

#include <epoxy/gl.h>

namespace halvex_lib::host {

std::optional<std::string> gl_renderer_of(GtkWidget* window) {
  // A widget has no GdkWindow before it is realized, and the context is made from that.
  gtk_widget_realize(window);
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface == nullptr) return std::nullopt;
  GError* error = nullptr;
  GdkGLContext* context = gdk_window_create_gl_context(surface, &error);
  if (context != nullptr && !gdk_gl_context_realize(context, &error)) {
    g_object_unref(context);
    context = nullptr;
  }
  if (error != nullptr) g_error_free(error);
  if (context == nullptr) return std::nullopt;
  gdk_gl_context_make_current(context);
  const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  std::optional<std::string> name;
  // Copies the text while the context is still current.
  if (renderer != nullptr) name = renderer;
  gdk_gl_context_clear_current();
  g_object_unref(context);
  return name;
}

}  // namespace halvex_lib::host
