#include "gui/app/x_windows.hpp"

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <string_view>

namespace halvex_lib::test_support {

namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// Windows come and go while the suite looks at the display: the web view's helper windows, a
// tooltip, a window being hidden. A request about a window that is gone by the time the server
// reads it fails with BadWindow, and Xlib's default handler answers any such error by ending the
// whole test process. Every call here checks its own result, so the error is left to make that
// one call fail: a window gone meanwhile is simply not the main window.
int leave_error_to_the_call(Display* /*display*/, XErrorEvent* /*error*/) {
  return 0;
}

DisplayPtr open_display() {
  static std::once_flag handler_set;
  std::call_once(handler_set, [] { XSetErrorHandler(&leave_error_to_the_call); });
  return DisplayPtr(XOpenDisplay(nullptr), &XCloseDisplay);
}

bool is_main_window(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
  const bool titled = std::string_view(name) == "Halvex";
  XFree(name);
  if (!titled) return false;
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.width >= 400;
}

}  // namespace

std::optional<unsigned long> find_main_window() {
  const DisplayPtr display = open_display();
  if (!display) return std::nullopt;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children,
                 &count) == 0) {
    return std::nullopt;
  }
  std::optional<unsigned long> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (is_main_window(display.get(), children[i])) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool main_window_viewable() {
  const auto window = find_main_window();
  if (!window) return false;
  const DisplayPtr display = open_display();
  if (!display) return false;
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display.get(), *window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

bool request_close(unsigned long window) {
  const DisplayPtr display = open_display();
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] =
      static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(display.get(), window, False, NoEventMask, &event) != 0;
  XFlush(display.get());
  return sent;
}

}  // namespace halvex_lib::test_support
