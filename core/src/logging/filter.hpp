#pragma once
// The level filter: which records reach the outputs, by level and target.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/logging.hpp"

namespace halvex_core::logging {

class LevelFilter {
 public:
  // Comma-separated directives, each "level", "target" or "target=level", where level is one of
  // trace, debug, info, warn, error, off (any case) and a target is a module path such as
  // "halvex_core::engine". A target directive covers that module and the modules below it; the
  // longest matching one wins, else the bare level (error when none is given). Nothing on an
  // unknown level, a malformed target, or text without any directive.
  [[nodiscard]] static std::optional<LevelFilter> parse(std::string_view text);

  // The filter "info".
  static LevelFilter info();

  bool allows(std::string_view target, Level level) const;

 private:
  struct Directive {
    std::string target;
    int min_level;  // lowest level let through; above Error lets nothing through
  };

  int m_default_min = static_cast<int>(Level::Error);
  std::vector<Directive> m_directives;
};

}  // namespace halvex_core::logging
