#include "engine/engine_error.hpp"

#include <fmt/format.h>

namespace halvex_core::engine {

std::string EngineError::display() const {
  struct Visitor {
    std::string operator()(const Theme& e) const {
      return fmt::format("主题错误: {}", e.error.display());
    }
    std::string operator()(const State& e) const { return fmt::format("状态错误: {}", e.text); }
    std::string operator()(const Transport& e) const {
      return fmt::format("传输错误: {}", e.error.display());
    }
    std::string operator()(const Rejected& e) const {
      return fmt::format("SET_SCENE 被设备拒绝: {}", e.result.display());
    }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace halvex_core::engine
