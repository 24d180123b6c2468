#pragma once
// AppError: the one failure of every command body, as the page receives it: a stable upper-case
// code, a message for the user and, for some toolchain failures, machine-readable details.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/display.hpp"

namespace halvex_core::async {
struct LockPoisoned;
}

namespace halvex_lib::commands {

// The codes. Device, theme and settings commands:
inline constexpr std::string_view kInternal = "INTERNAL";
inline constexpr std::string_view kConflict = "CONFLICT";
inline constexpr std::string_view kBadRequest = "BAD_REQUEST";
inline constexpr std::string_view kNotFound = "NOT_FOUND";
inline constexpr std::string_view kThemeInvalid = "THEME_INVALID";
inline constexpr std::string_view kThemeBuiltin = "THEME_BUILTIN";
inline constexpr std::string_view kDeviceNotConnected = "DEVICE_NOT_CONNECTED";
inline constexpr std::string_view kDeviceDisconnectFailed = "DEVICE_DISCONNECT_FAILED";
inline constexpr std::string_view kAutostartFailed = "AUTOSTART_FAILED";
inline constexpr std::string_view kUpdateCheckFailed = "UPDATE_CHECK_FAILED";
// Toolchain, adapter and integration commands:
inline constexpr std::string_view kAdapterNotFound = "ADAPTER_NOT_FOUND";
inline constexpr std::string_view kAdapterCommandFailed = "ADAPTER_COMMAND_FAILED";
inline constexpr std::string_view kAdapterInvalidOutput = "ADAPTER_INVALID_OUTPUT";
inline constexpr std::string_view kAdapterUpdateFailed = "ADAPTER_UPDATE_FAILED";
inline constexpr std::string_view kAdapterIncompatible = "ADAPTER_INCOMPATIBLE";
inline constexpr std::string_view kExecutableTimeout = "EXECUTABLE_TIMEOUT";
inline constexpr std::string_view kToolchainOverrideInvalid = "TOOLCHAIN_OVERRIDE_INVALID";
inline constexpr std::string_view kToolchainStoreInvalid = "TOOLCHAIN_STORE_INVALID";
inline constexpr std::string_view kToolchainAmbiguous = "TOOLCHAIN_AMBIGUOUS";
inline constexpr std::string_view kToolchainPermissionDenied = "TOOLCHAIN_PERMISSION_DENIED";
inline constexpr std::string_view kNpmNotFound = "NPM_NOT_FOUND";
inline constexpr std::string_view kNodeIncompatible = "NODE_INCOMPATIBLE";
inline constexpr std::string_view kNodeNotFound = "NODE_NOT_FOUND";

struct AppError {
  std::string_view code;  // one of the constants above: static text, never empty
  std::string message;
  std::optional<nlohmann::ordered_json> details;

  // Named constructors, one per code a command raises itself (INTERNAL: internal() below).
  static AppError bad_request(std::string message);
  static AppError not_found(std::string message);
  static AppError conflict(std::string message);
  static AppError theme_invalid(std::string message);
  static AppError theme_builtin(std::string message);
  static AppError device_not_connected(std::string message);
  static AppError device_disconnect_failed(std::string message);
  static AppError autostart_failed(std::string message);
  static AppError update_check_failed(std::string message);
  static AppError adapter_not_found(std::string message);
  static AppError adapter_command_failed(std::string message);
  static AppError adapter_invalid_output(std::string message);
  static AppError adapter_update_failed(std::string message);
  static AppError executable_timeout(std::string message);
  static AppError toolchain_override_invalid(std::string message, nlohmann::ordered_json details);
  static AppError toolchain_store_invalid(std::string message);
  // A code chosen from a table (the toolchain's not-ready states), with its details.
  static AppError with_code(std::string_view code, std::string message,
                            std::optional<nlohmann::ordered_json> details = std::nullopt);

  // {"code", "message"} and "details" only when present (never null).
  nlohmann::ordered_json to_json_value() const;
  // The JSON text the page is given when the call is rejected. When the record cannot be
  // written as JSON (a message that is not UTF-8), the text of that failure as a JSON string.
  std::string to_json() const;
  // The diagnostic form for log records:
  // AppError { code: "INTERNAL", message: "config 锁", details: None }
  std::string debug() const;

  friend bool operator==(const AppError&, const AppError&) = default;
};

// "INTERNAL" with the failure's display text unchanged.
AppError internal(std::string text);
AppError internal(std::string_view text);
AppError internal(const char* text);
// An operating-system failure: "{system text} (os error {n})".
AppError internal(std::error_code error);
// A failure that has a display text (BleError, EngineError, StorageError, …).
template <halvex_core::base::Displayable E>
AppError internal(const E& error) {
  return internal(std::string(error.display()));
}

// The locks whose poisoning a command reports, each by its short name.
enum class LockName { Config, RuntimeToken, Token, Theme, ThemeName, Device };

// "config 锁", "runtime token 锁", "token 锁", "theme 锁", "theme_name 锁", "device 锁".
std::string_view lock_text(LockName lock);

// A poisoned lock: "INTERNAL" with the lock's short name.
AppError internal(halvex_core::async::LockPoisoned, LockName lock);

}  // namespace halvex_lib::commands
