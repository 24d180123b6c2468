#include "theme/theme_file.hpp"

#include <fmt/format.h>

namespace halvex_core::theme {

std::string ThemeError::display() const {
  switch (kind) {
    case Kind::Json:
      return fmt::format("主题 JSON 解析失败: {}", text);
    case Kind::Invalid:
      return fmt::format("主题校验失败: {}", text);
    case Kind::Unmapped:
      return fmt::format("状态未映射: {}", text);
  }
  return text;
}

}  // namespace halvex_core::theme
