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

AppError AppError::with_code(std::string_view code, std::string message,
                             std::optional<nlohmann::ordered_json> details) {
  return AppError{code, std::move(message), std::move(details)};
}

AppError AppError::bad_request(std::string message) {
  return with_code(kBadRequest, std::move(message));
}

AppError AppError::not_found(std::string message) {
  return with_code(kNotFound, std::move(message));
}

AppError AppError::conflict(std::string message) {
  return with_code(kConflict, std::move(message));
}

AppError AppError::theme_invalid(std::string message) {
  return with_code(kThemeInvalid, std::move(message));
}

AppError AppError::theme_builtin(std::string message) {
  return with_code(kThemeBuiltin, std::move(message));
}

AppError AppError::device_not_connected(std::string message) {
  return with_code(kDeviceNotConnected, std::move(message));
}

AppError AppError::device_disconnect_failed(std::string message) {
  return with_code(kDeviceDisconnectFailed, std::move(message));
}

AppError AppError::autostart_failed(std::string message) {
  return with_code(kAutostartFailed, std::move(message));
}

AppError AppError::update_check_failed(std::string message) {
  return with_code(kUpdateCheckFailed, std::move(message));
}

AppError AppError::adapter_not_found(std::string message) {
  return with_code(kAdapterNotFound, std::move(message));
}

AppError AppError::adapter_command_failed(std::string message) {
  return with_code(kAdapterCommandFailed, std::move(message));
}

AppError AppError::adapter_invalid_output(std::string message) {
  return with_code(kAdapterInvalidOutput, std::move(message));
}

AppError AppError::adapter_update_failed(std::string message) {
  return with_code(kAdapterUpdateFailed, std::move(message));
}

AppError AppError::executable_timeout(std::string message) {
  return with_code(kExecutableTimeout, std::move(message));
}

AppError AppError::toolchain_override_invalid(std::string message, nlohmann::ordered_json details) {
  return with_code(kToolchainOverrideInvalid, std::move(message), std::move(details));
}

AppError AppError::toolchain_store_invalid(std::string message) {
  return with_code(kToolchainStoreInvalid, std::move(message));
}

AppError internal(std::string text) {
  return AppError::with_code(kInternal, std::move(text));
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
