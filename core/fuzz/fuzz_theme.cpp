// Theme documents come from outside (imported files, text from the UI). Whatever the bytes, load
// must return a theme or an error, never crash; a theme it returns must compile for every state
// it maps.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "theme/compile.hpp"
#include "theme/load.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvex_core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto theme = theme::load(text);
  if (!theme) {
    const auto& error = theme.error();
    require(error.kind == theme::ThemeError::Kind::Json ||
            error.kind == theme::ThemeError::Kind::Invalid);
    if (error.kind == theme::ThemeError::Kind::Json) {
      require(error.text.find(" at line ") != std::string::npos);
      require(!error.text.starts_with("syntax error"));
    }
    return 0;
  }
  require(theme::validate(*theme).has_value());
  require(theme::is_valid_name(theme->theme.name));
  for (const auto& [state, config] : theme->states) {
    const auto scene = theme::compile_state(*theme, state);
    require(scene.has_value());
    require(scene->buzzer.segments.size() <= 16);
    require(scene->encode_data().size() == 59 + 5 * scene->buzzer.segments.size());
  }
  return 0;
}
