#include "commands/app_error.hpp"

#include <fmt/format.h>

#include "async/guarded.hpp"
#include "json/text.hpp"
#include "storage/storage_error.hpp"

namespace halvex_lib::commands {

nlohmann::ordered_json AppError::to_json_value() const {
  nlohmann::ordered_json value;
  value["code"] = code;
  value["message"] = message;
  if (details) value["details"] = *details;
  return value;
}

std::string AppError::to_json() const {
  try {
    return to_json_value().dump();
  } catch (const nlohmann::json::exception& e) {
    return nlohmann::ordered_json(e.what()).dump();
  }
}

std::string AppError::debug() const {
  std::string details_text = "None";
  if (details) {
    details_text = fmt::format(
        "Some({})",
        details->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  }
  return fmt::format("AppError {{ code: {}, message: {}, details: {} }}",
                     halvex_core::json::quoted(code), halvex_core::json::quoted(message),
                     details_text);
}

AppError internal(std::string text) {
  return AppError{kInternal, std::move(text), std::nullopt};
}

AppError internal(std::string_view text) {
  return internal(std::string(text));
}

AppError internal(const char* text) {
  return internal(std::string(text));
}

AppError internal(std::error_code error) {
  return internal(storage::OsError::from_error_code(error).display());
}

std::string_view lock_text(LockName lock) {
  switch (lock) {
    case LockName::Config:
      return "config 锁";
    case LockName::RuntimeToken:
      return "runtime token 锁";
    case LockName::Token:
      return "token 锁";
    case LockName::Theme:
      return "theme 锁";
    case LockName::ThemeName:
      return "theme_name 锁";
    case LockName::Device:
      return "device 锁";
  }
  return "锁";
}

AppError internal(halvex_core::async::LockPoisoned, LockName lock) {
  return internal(std::string(lock_text(lock)));
}

}  // namespace halvex_lib::commands
