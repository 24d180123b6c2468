/*
 * Decides whether the web view composites with GL and records why. The override variable comes
 * first: "on" and "off" settle it, and anything else leads to Mesa's software switch and then to
 * the renderer probe. The reason travels with the choice into the text that describes it.
 */
#include "host_logic/webview_compositing.hpp"

#include <fmt/format.h>

#include <array>

#include "base/ascii.hpp"

namespace halvex_lib::host_logic {

namespace {

constexpr std::string_view kOverride = "HALVEX_WEBVIEW_COMPOSITING";
constexpr std::string_view kMesaSoftware = "LIBGL_ALWAYS_SOFTWARE";

// Mesa reads LIBGL_ALWAYS_SOFTWARE as a boolean: these values switch its software path on.
bool mesa_true(std::string_view value) {
  // "TRUE" and "Yes" count as well; "0" does not and leaves the decision to the probe.
  const std::string lower = halvex_core::base::ascii_lower(value);
  return lower == "1" || lower == "y" || lower == "yes" || lower == "t" || lower == "true";
}

CompositingChoice from_environment_and_probe(const storage::Environment& env,
                                             const GlRendererProbe& probe) {
  if (auto software = env.non_empty(kMesaSoftware); software && mesa_true(*software)) {
    return {WebviewCompositing::never, fmt::format("{}={}", kMesaSoftware, *software)};
  }
  // `probe` must hold a callable by now, as calling an empty std::function throws.
  const auto renderer = probe();
  if (!renderer) return {WebviewCompositing::never, "无法创建 GL 上下文"};
  if (is_software_renderer(*renderer)) {
    return {WebviewCompositing::never, fmt::format("GL 为软件渲染: {}", *renderer)};
  }
  return {WebviewCompositing::unchanged, fmt::format("GL 渲染器: {}", *renderer)};
}

}  // namespace

bool is_software_renderer(std::string_view renderer) {
  // Mesa's swrast driver calls itself "Software Rasterizer".
  static constexpr std::array<std::string_view, 4> kSoftware = {"llvmpipe", "softpipe", "swrast",
                                                                "software rasterizer"};
  // A driver name may stand inside a longer string, so this searches for it anywhere, in lower
  // case: "llvmpipe (LLVM, 256 bits)" matches.
  const std::string lower = halvex_core::base::ascii_lower(renderer);
  for (const std::string_view name : kSoftware) {
    if (lower.find(name) != std::string::npos) return true;
  }
  return false;
}

CompositingChoice choose_webview_compositing(const storage::Environment& env,
                                             const GlRendererProbe& probe) {
  const auto forced = env.non_empty(kOverride);
  // These comparisons are exact, so "OFF" is not "off" and is handled as an unknown value below.
  if (!forced || *forced == "auto") return from_environment_and_probe(env, probe);
  if (*forced == "on") return {WebviewCompositing::unchanged, fmt::format("{}=on", kOverride)};
  if (*forced == "off") return {WebviewCompositing::never, fmt::format("{}=off", kOverride)};
  auto choice = from_environment_and_probe(env, probe);
  // The decision stands and its reason only gains a prefix; the old text is read into the new
  // string before the assignment replaces it.
  choice.reason =
      fmt::format("{}={} 无法识别，按 auto 判断; {}", kOverride, *forced, choice.reason);
  return choice;
}

std::string describe_compositing(const CompositingChoice& choice) {
  return fmt::format("网页视图的加速合成: {}（{}）",
                     choice.compositing == WebviewCompositing::never ? "关闭" : "WebKit 默认",
                     choice.reason);
}

}  // namespace halvex_lib::host_logic
