#pragma once
// The engine's error record, shown to the user through the commands and the hook API.

#include <string>
#include <variant>

#include "protocol/frame.hpp"
#include "theme/theme_file.hpp"
#include "transport/transport_io.hpp"

namespace halvex_core::engine {

struct EngineError {
  struct Theme {
    theme::ThemeError error;
    friend bool operator==(const Theme&, const Theme&) = default;
  };
  // A broken lock, a closed scene queue, or no theme to preview.
  struct State {
    std::string text;
    friend bool operator==(const State&, const State&) = default;
  };
  struct Transport {
    transport::TransportError error;
    friend bool operator==(const Transport&, const Transport&) = default;
  };
  // The light answered a previewed scene with a result other than OK.
  struct Rejected {
    protocol::ResultCode result;
    friend bool operator==(const Rejected&, const Rejected&) = default;
  };

  std::variant<Theme, State, Transport, Rejected> kind;

  static EngineError theme(theme::ThemeError error) { return {Theme{std::move(error)}}; }
  static EngineError state(std::string text) { return {State{std::move(text)}}; }
  static EngineError transport(transport::TransportError error) {
    return {Transport{std::move(error)}};
  }
  static EngineError rejected(protocol::ResultCode result) { return {Rejected{result}}; }

  // "主题错误: {}", "状态错误: {}", "传输错误: {}" around the inner text;
  // "SET_SCENE 被设备拒绝: {}" with the result code.
  std::string display() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;
};

// The State texts.
inline constexpr const char* kThemeLockBroken = "theme 锁失败";
inline constexpr const char* kArbiterLockBroken = "arbiter 锁失败";
inline constexpr const char* kSceneQueueClosed = "outbound 队列已关闭";
inline constexpr const char* kNoThemeLoaded = "未加载主题";

}  // namespace halvex_core::engine
