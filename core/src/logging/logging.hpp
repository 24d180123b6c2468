#pragma once
// Leveled, structured log records: a message plus named fields, written under a target (the
// writing module's path, for instance "halvex_core::engine"). `init` installs the process-wide
// outputs once; a module writes through a Logger constant of its own, declared once in the
// module (its files compile together in batches, where two definitions would collide):
//
//   inline constexpr logging::Logger log{"halvex_core::engine"};
//   log.error("SCENE 下发失败: {}", error);
//   log.info("BLE peripheral.connect 开始", {logging::field("peripheral", id)});
//
// Nothing of a record whose level is off is formatted. Records written before `init` reach no
// output, only an attached RecordObserver.

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace halvex_core::logging {

enum class Level : std::uint8_t { Debug, Info, Warn, Error };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view to_string(Level level);

// A named value of a written record, as text. The outputs escape control characters in it, so a
// device or theme name cannot forge a line or a terminal escape.
struct RecordField {
  std::string name;
  std::string value;

  friend bool operator==(const RecordField&, const RecordField&) = default;
};

// One record as its writer gave it (message and values unescaped).
struct Record {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<RecordField> fields;

  // The value of the named field, if the record carries it.
  std::optional<std::string> field(std::string_view name) const;
};

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
std::string format_field_value(const void* value) {
  const T& v = *static_cast<const T*>(value);
  if constexpr (IsOptional<T>::value) {
    return v ? fmt::format("{}", *v) : std::string("None");
  } else if constexpr (std::is_invocable_v<const T&>) {
    return fmt::format("{}", v());
  } else {
    return fmt::format("{}", v);
  }
}

}  // namespace detail

// A named value for a record, formatted only when the record is written: any value fmt can
// format, an optional one (absent is written "None"), or a callable that gives the value.
//
// A Field refers to its value instead of copying it. Build fields inside the logging call that
// writes them and never keep one: a Field kept past that call refers to a destroyed temporary.
class Field {
 public:
  template <typename T>
  Field(std::string_view name, const T& value)
      : m_name(name), m_value(&value), m_format(&detail::format_field_value<T>) {}

  std::string_view name() const { return m_name; }
  std::string value() const { return m_format(m_value); }

 private:
  std::string_view m_name;
  const void* m_value;
  std::string (*m_format)(const void*);
};

template <typename T>
Field field(std::string_view name, const T& value) {
  return Field(name, value);
}

using Fields = std::initializer_list<Field>;

// Writes records under one target. A constant, usable from any thread, before and after `init`.
class Logger {
 public:
  // The target is kept by reference, hence a literal only.
  consteval explicit Logger(std::string_view target) : m_target(target) {}

  std::string_view target() const { return m_target; }

  // Whether a record of this level would reach an output or an observer.
  bool enabled(Level level) const;

  // A record whose message is `message` as it stands (braces included).
  void write(Level level, std::string_view message, Fields fields = {}) const {
    if (enabled(level)) emit(level, message, fields);
  }

  // A record whose message is formatted from `format` and `args` when the level is on.
  template <typename... Args>
  void write(Level level, Fields fields, fmt::format_string<Args...> format, Args&&... args) const {
    if (enabled(level)) emit(level, fmt::format(format, std::forward<Args>(args)...), fields);
  }

  void debug(std::string_view message, Fields fields = {}) const {
    write(Level::Debug, message, fields);
  }
  void info(std::string_view message, Fields fields = {}) const {
    write(Level::Info, message, fields);
  }
  void warn(std::string_view message, Fields fields = {}) const {
    write(Level::Warn, message, fields);
  }
  void error(std::string_view message, Fields fields = {}) const {
    write(Level::Error, message, fields);
  }

  template <typename... Args>
  void debug(fmt::format_string<Args...> format, Args&&... args) const {
    write(Level::Debug, Fields{}, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) const {
    write(Level::Info, Fields{}, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) const {
    write(Level::Warn, Fields{}, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void error(fmt::format_string<Args...> format, Args&&... args) const {
    write(Level::Error, Fields{}, format, std::forward<Args>(args)...);
  }

 private:
  void emit(Level level, std::string_view message, Fields fields) const;

  std::string_view m_target;
};

// Receives every record written while it is attached: every level and target, whether or not
// `init` has run and whatever the filter says, from any thread. Calls are serialised.
class RecordObserver {
 public:
  virtual void observe(const Record& record) = 0;

 protected:
  ~RecordObserver() = default;
};

// The observer must stay alive until it is detached; once `detach` returns it gets no more calls.
void attach(RecordObserver& observer);
void detach(RecordObserver& observer);

// Why `init` installed nothing.
struct LoggingError {
  enum class Kind {
    CreateDirectory,   // the log directory or a parent could not be created
    OpenFile,          // the day's file could not be opened
    AlreadyInstalled,  // a facility is installed already
  };

  Kind kind = Kind::AlreadyInstalled;
  // For CreateDirectory and OpenFile: the system's error, or base::not_regular_file_error() for a
  // day's file that is no regular file.
  std::error_code error{};

  // "创建日志目录失败: {}" with the error's text, and the error's text alone (the system's text,
  // or "not a regular file"); "全局日志设施已安装，不能再次安装".
  std::string display() const;

  friend bool operator==(const LoggingError&, const LoggingError&) = default;
};

// Installs the process-wide facility: the level filter (comma-separated directives such as "info"
// or "warn,halvex_core::engine=debug"; text that does not parse means "info"), console lines on
// stderr and, with a directory, the daily file `halvex.log.YYYY-MM-DD` (UTC date) written by one
// background thread. Colour escapes are used in both unless NO_COLOR is set to a non-empty value.
// On failure nothing is installed.
[[nodiscard]] Result<void, LoggingError> init(const std::optional<std::filesystem::path>& log_dir,
                                              std::string_view filter);

// Waits until every line written before the call is in the log file (nothing to do without a
// file or before `init`). An exit that skips the atexit handlers (`_exit`, `execv` for a restart)
// would otherwise lose the queued lines.
void flush();

// The same, waiting at most `limit`: the program's exit paths use it, so that a log file whose disk
// stops answering cannot hold the exit. Whether the lines were written by then.
bool flush_for(std::chrono::milliseconds limit);

// The file name of the day's log: "halvex.log.2026-12-14".
std::string daily_file_name(std::chrono::system_clock::time_point at);

}  // namespace halvex_core::logging
