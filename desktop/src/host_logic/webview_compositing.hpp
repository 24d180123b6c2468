#pragma once
// Whether the web view composites its page with GL. Where GL is rendered in software (virtual
// machines, remote desktops, a GPU driver WebKit cannot use) accelerated compositing costs about a
// core for a page that does not change, so WebKit is told never to use it there; on a real GPU
// the web view keeps WebKit's own policy. HALVEX_WEBVIEW_COMPOSITING=auto|on|off overrides the
// probe.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "storage/environment.hpp"

namespace halvex_lib::host_logic {

enum class WebviewCompositing {
  // WebKit's own hardware-acceleration policy, untouched.
  unchanged,
  // The policy "never": the page is painted without GL.
  never,
};

struct CompositingChoice {
  WebviewCompositing compositing = WebviewCompositing::unchanged;
  // What decided it: the variable and its value, or the GL renderer.
  std::string reason;

  bool operator==(const CompositingChoice&) const = default;
};

// The renderer string (GL_RENDERER) of a GL context made on the window's display; nothing when no
// GL context could be made.
using GlRendererProbe = std::function<std::optional<std::string>()>;

// Whether a GL renderer string names one of Mesa's software rasterisers (llvmpipe, softpipe,
// swrast).
bool is_software_renderer(std::string_view renderer);

// Decides from HALVEX_WEBVIEW_COMPOSITING, then LIBGL_ALWAYS_SOFTWARE, and only when neither
// settles it from the renderer that `probe` reports (making a GL context costs time at start-up).
// No GL context at all: never.
CompositingChoice choose_webview_compositing(const storage::Environment& env,
                                             const GlRendererProbe& probe);

// The text of the INFO line that reports the choice.
std::string describe_compositing(const CompositingChoice& choice);

}  // namespace halvex_lib::host_logic
