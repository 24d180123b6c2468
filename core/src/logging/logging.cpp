#include "logging/logging.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/result.hpp"
#include "base/try.hpp"
#include "logging/file_writer.hpp"
#include "logging/filter.hpp"
#include "logging/line_format.hpp"

namespace halvex_core::logging {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
  }
  return spdlog::level::err;
}

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return Level::Debug;
    case spdlog::level::info:
      return Level::Info;
    case spdlog::level::warn:
      return Level::Warn;
    default:
      return Level::Error;
  }
}

// Turns spdlog's record (target as logger name, the already escaped body as payload) into our line.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : m_colour(colour) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string line =
        format_line(msg.time, from_spdlog(msg.level),
                    std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                    std::string_view(msg.payload.data(), msg.payload.size()), m_colour);
    dest.append(line.data(), line.data() + line.size());
  }

  std::unique_ptr<spdlog::formatter> clone() const override {
    return std::make_unique<LineFormatter>(m_colour);
  }

 private:
  bool m_colour;
};

// Formats on the writing thread and hands the finished line to the background writer.
class QueuedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit QueuedFileSink(std::shared_ptr<DailyFileWriter> writer) : m_writer(std::move(writer)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    m_writer->submit(msg.time, std::string(buf.data(), buf.size()));
  }

  void flush_() override { m_writer->flush(); }

 private:
  std::shared_ptr<DailyFileWriter> m_writer;
};

// The installed outputs. Created once by `init` and never destroyed: threads may still log while
// the process exits.
struct Facility {
  LevelFilter filter;
  std::vector<spdlog::sink_ptr> sinks;
  std::shared_ptr<DailyFileWriter> writer;

  std::shared_mutex loggers_mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
    {
      std::shared_lock lock(loggers_mutex);
      if (auto it = loggers.find(target); it != loggers.end()) {
        return it->second;
      }
    }
    std::unique_lock lock(loggers_mutex);
    auto& slot = loggers[std::string(target)];
    if (!slot) {
      slot = std::make_shared<spdlog::logger>(std::string(target), sinks.begin(), sinks.end());
      slot->set_level(spdlog::level::trace);
    }
    return slot;
  }
};

std::atomic<Facility*> g_facility{nullptr};
std::mutex g_init_mutex;

struct Observers {
  std::atomic<int> count{0};
  std::mutex mutex;
  std::vector<RecordObserver*> list;
};

Observers& observers() {
  static auto* o = new Observers;
  return *o;
}

void flush_file_at_exit() {
  if (Facility* f = g_facility.load(std::memory_order_acquire); f != nullptr && f->writer) {
    f->writer->stop();
  }
}

bool no_color() {
  const char* value = std::getenv("NO_COLOR");
  return value != nullptr && value[0] != '\0';
}

// Creates the directory and its missing parents; the directories it creates get 0700. An existing
// directory is used as it is.
// Fails with the system's error number.
[[nodiscard]] Result<void, int> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      ::chmod(partial.c_str(), 0700);
      continue;
    }
    const int err = errno;
    if (err == EEXIST) {
      struct stat st {};
      if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        continue;
      }
      return std::unexpected(ENOTDIR);
    }
    return std::unexpected(err);
  }
  return {};
}

}  // namespace

std::string_view to_string(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "ERROR";
}

std::string daily_file_name(std::chrono::system_clock::time_point at) {
  return "halvex.log." + utc_date(at);
}

bool Logger::enabled(Level level) const {
  if (observers().count.load(std::memory_order_acquire) > 0) {
    return true;
  }
  Facility* f = g_facility.load(std::memory_order_acquire);
  return f != nullptr && f->filter.allows(m_target, level);
}

void Logger::emit(Level level, std::string_view message, Fields fields) const {
  std::vector<RecordField> values;
  values.reserve(fields.size());
  for (const Field& f : fields) {
    values.push_back(RecordField{std::string(f.name()), f.value()});
  }
  auto& o = observers();
  if (o.count.load(std::memory_order_acquire) > 0) {
    const Record record{level, std::string(m_target), std::string(message), values};
    std::lock_guard lock(o.mutex);
    for (RecordObserver* observer : o.list) {
      observer->observe(record);
    }
  }
  Facility* f = g_facility.load(std::memory_order_acquire);
  if (f == nullptr || !f->filter.allows(m_target, level)) {
    return;
  }
  const std::string body = format_body(message, values);
  f->logger_for(m_target)->log(to_spdlog(level), spdlog::string_view_t(body.data(), body.size()));
}

void attach(RecordObserver& observer) {
  auto& o = observers();
  std::lock_guard lock(o.mutex);
  o.list.push_back(&observer);
  o.count.fetch_add(1, std::memory_order_release);
}

void detach(RecordObserver& observer) {
  auto& o = observers();
  std::lock_guard lock(o.mutex);
  if (std::erase(o.list, &observer) > 0) {
    o.count.fetch_sub(1, std::memory_order_release);
  }
}

std::string LoggingError::display() const {
  switch (kind) {
    case Kind::CreateDirectory:
      return "创建日志目录失败: " + error.message();
    case Kind::OpenFile:
      return error.message();
    case Kind::AlreadyInstalled:
      return "全局日志设施已安装，不能再次安装";
  }
  return "全局日志设施已安装，不能再次安装";
}

Result<void, LoggingError> init(const std::optional<std::filesystem::path>& log_dir,
                                std::string_view filter) {
  std::lock_guard init_lock(g_init_mutex);
  auto facility = std::make_unique<Facility>();
  facility->filter = LevelFilter::parse(filter).value_or(LevelFilter::info());
  const bool colour = !no_color();

  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  console->set_formatter(std::make_unique<LineFormatter>(colour));
  facility->sinks.push_back(console);

  if (log_dir) {
    if (auto created = create_private_dirs(*log_dir); !created) {
      return std::unexpected(LoggingError{LoggingError::Kind::CreateDirectory,
                                          {created.error(), std::system_category()}});
    }
    facility->writer = TRY(DailyFileWriter::open(*log_dir, std::chrono::system_clock::now()));
    auto file = std::make_shared<QueuedFileSink>(facility->writer);
    file->set_formatter(std::make_unique<LineFormatter>(colour));
    facility->sinks.push_back(file);
  }

  if (g_facility.load(std::memory_order_acquire) != nullptr) {
    return std::unexpected(LoggingError{LoggingError::Kind::AlreadyInstalled});
  }
  g_facility.store(facility.release(), std::memory_order_release);
  if (log_dir) {
    std::atexit(flush_file_at_exit);
  }
  return {};
}

void flush() {
  if (Facility* f = g_facility.load(std::memory_order_acquire); f != nullptr && f->writer) {
    f->writer->flush();
  }
}

bool flush_for(std::chrono::milliseconds limit) {
  if (Facility* f = g_facility.load(std::memory_order_acquire); f != nullptr && f->writer) {
    return f->writer->flush_for(limit);
  }
  return true;
}

std::optional<std::string> Record::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) {
      return f.value;
    }
  }
  return std::nullopt;
}

}  // namespace halvex_core::logging
