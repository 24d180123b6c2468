/*
 * Checks the decision whether the web view keeps accelerated compositing, and the log line that
 * reports it. Each case feeds a fixed set of environment variables and a pretended GL renderer
 * into the choice, then compares the setting together with its reason text. A counter in the probe
 * shows whether a GL context was asked for at all.
 */
#include "host_logic/webview_compositing.hpp"

#include <gtest/gtest.h>

namespace halvex_lib::host_logic {
namespace {

constexpr auto kNever = WebviewCompositing::never;
constexpr auto kUnchanged = WebviewCompositing::unchanged;

// HALVEX_WEBVIEW_COMPOSITING comes first: "on" wins even with LIBGL_ALWAYS_SOFTWARE=1. With
// "auto", empty or unknown values the other checks decide, and an unknown value also puts a notice
// before the reason. A true LIBGL_ALWAYS_SOFTWARE settles it next, and the renderer's name comes
// last.
TEST(WebviewCompositing, SoftwareGlTurnsCompositingOffAndTheVariableOverrides) {
  const std::string llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
  const std::string intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> variables;
    // What the GL probe reports; nothing: no GL context could be made.
    std::optional<std::string> renderer;
    CompositingChoice expected;
    // Whether a GL context is made for the decision.
    bool probed;
  };
  const Case cases[] = {
      {"software renderer", {}, llvmpipe, {kNever, "GL 为软件渲染: " + llvmpipe}, true},
      {"softpipe", {}, "softpipe", {kNever, "GL 为软件渲染: softpipe"}, true},
      {"swrast by its name",
       {},
       "Mesa DRI Software Rasterizer",
       {kNever, "GL 为软件渲染: Mesa DRI Software Rasterizer"},
       true},
      {"hardware renderer", {}, intel, {kUnchanged, "GL 渲染器: " + intel}, true},
      {"no GL context", {}, std::nullopt, {kNever, "无法创建 GL 上下文"}, true},
      {"Mesa told to render in software",
       {{"LIBGL_ALWAYS_SOFTWARE", "true"}},
       intel,
       {kNever, "LIBGL_ALWAYS_SOFTWARE=true"},
       false},
      {"Mesa told not to",
       {{"LIBGL_ALWAYS_SOFTWARE", "0"}},
       intel,
       {kUnchanged, "GL 渲染器: " + intel},
       true},
      {"auto",
       {{"HALVEX_WEBVIEW_COMPOSITING", "auto"}},
       llvmpipe,
       {kNever, "GL 为软件渲染: " + llvmpipe},
       true},
      {"empty is auto",
       {{"HALVEX_WEBVIEW_COMPOSITING", ""}},
       intel,
       {kUnchanged, "GL 渲染器: " + intel},
       true},
      {"on over software GL",
       {{"HALVEX_WEBVIEW_COMPOSITING", "on"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}},
       llvmpipe,
       {kUnchanged, "HALVEX_WEBVIEW_COMPOSITING=on"},
       false},
      {"off over a GPU",
       {{"HALVEX_WEBVIEW_COMPOSITING", "off"}},
       intel,
       {kNever, "HALVEX_WEBVIEW_COMPOSITING=off"},
       false},
      {"unknown value: auto, and said so",
       {{"HALVEX_WEBVIEW_COMPOSITING", "yes"}},
       intel,
       {kUnchanged, "HALVEX_WEBVIEW_COMPOSITING=yes 无法识别，按 auto 判断; GL 渲染器: " + intel},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at zero for each case, and the lambda below counts into it by reference.
    int probes = 0;
    const auto choice =
        choose_webview_compositing(storage::Environment::fixed(c.variables, "/home/u"), [&] {
          ++probes;
          return c.renderer;
        });
    EXPECT_EQ(choice, c.expected);
    // One probe at most, and none when a variable has already decided: "off" over a GPU must not
    // make a GL context first.
    EXPECT_EQ(probes, c.probed ? 1 : 0);
  }
}

// The reason goes into the brackets unchanged. `unchanged` is worded as WebKit's default, because
// nothing is switched on in that case.
TEST(WebviewCompositing, TheLogLineSaysWhatWasChosenAndWhy) {
  EXPECT_EQ(describe_compositing({kNever, "GL 为软件渲染: llvmpipe"}),
            "网页视图的加速合成: 关闭（GL 为软件渲染: llvmpipe）");
  EXPECT_EQ(describe_compositing({kUnchanged, "HALVEX_WEBVIEW_COMPOSITING=on"}),
            "网页视图的加速合成: WebKit 默认（HALVEX_WEBVIEW_COMPOSITING=on）");
}

}  // namespace
}  // namespace halvex_lib::host_logic
