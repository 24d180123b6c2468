#pragma once
// A member of a JSON record we write: the value, or null when it is absent.

#include <nlohmann/json.hpp>
#include <optional>

namespace halvex_core::json {

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace halvex_core::json
