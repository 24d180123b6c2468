#pragma once
// Leveled, structured log records: a message plus named fields, written from a target (the writing
// module's path, for instance "halvex_core::engine"). `init` installs the process-wide outputs once;
// `logger` gives the handle every module writes through.
//
//   static const auto log = logging::logger("halvex_core::engine");
//   log.warn(fmt::format("SET_SCENE 被设备拒绝: {}", code), {logging::field("wire_scene", text)});
//
// Records written before `init` reach no output (only an active `LogCapture`, see capture.hpp).

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvex_core::logging {

enum class Level : std::uint8_t { Debug, Info, Warn, Error };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view to_string(Level level);

// One named value on a record. Values are kept as text; the outputs escape control characters in
// them, so a device or theme name cannot forge a line or a terminal escape.
struct Field {
  std::string name;
  std::string value;

  friend bool operator==(const Field&, const Field&) = default;
};

// A field from any value fmt can format: field("generation", 3), field("address", addr).
template <typename T>
Field field(std::string_view name, const T& value) {
  return Field{std::string(name), fmt::format("{}", value)};
}

// A field whose value may be absent; absent is written as "None".
template <typename T>
Field field(std::string_view name, const std::optional<T>& value) {
  return Field{std::string(name), value ? fmt::format("{}", *value) : std::string("None")};
}

// Writes records under one target. Cheap to copy; may be created before `init` (for instance as a
// function-local static) and used from any thread.
class Logger {
 public:
  explicit Logger(std::string target);

  const std::string& target() const { return target_; }

  // Whether a record of this level would reach any output; lets callers skip building costly
  // field values.
  bool enabled(Level level) const;

  void log(Level level, std::string_view message, std::span<const Field> fields) const;

  void debug(std::string_view message, std::initializer_list<Field> fields = {}) const;
  void info(std::string_view message, std::initializer_list<Field> fields = {}) const;
  void warn(std::string_view message, std::initializer_list<Field> fields = {}) const;
  void error(std::string_view message, std::initializer_list<Field> fields = {}) const;

 private:
  std::string target_;
};

Logger logger(std::string_view target);

// Installs the process-wide facility: the level filter (comma-separated directives such as "info"
// or "warn,halvex_core::engine=debug"; text that does not parse means "info"), console lines on
// stderr and, with a directory, the daily file `halvex.log.YYYY-MM-DD` (UTC date) written by one
// background thread. Colour escapes are used in both unless NO_COLOR is set to a non-empty value.
// Fails with "创建日志目录失败: {}", the system's text when the file cannot be opened, or when a
// facility is installed already; on failure nothing is installed.
[[nodiscard]] std::expected<void, std::string> init(const std::optional<std::filesystem::path>& log_dir,
                                                    std::string_view filter);

// The file name of the day's log: "halvex.log.2026-12-14".
std::string daily_file_name(std::chrono::system_clock::time_point at);

}  // namespace halvex_core::logging
