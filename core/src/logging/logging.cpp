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
#include <shared_mutex>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "logging/capture.hpp"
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
  explicit LineFormatter(bool colour) : colour_(colour) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string line =
        format_line(msg.time, from_spdlog(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                    std::string_view(msg.payload.data(), msg.payload.size()), colour_);
    dest.append(line.data(), line.data() + line.size());
  }

  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(colour_); }

 private:
  bool colour_;
};

// Formats on the writing thread and hands the finished line to the background writer.
class QueuedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit QueuedFileSink(std::shared_ptr<DailyFileWriter> writer) : writer_(std::move(writer)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    writer_->submit(msg.time, std::string(buf.data(), buf.size()));
  }

  void flush_() override { writer_->flush(); }

 private:
  std::shared_ptr<DailyFileWriter> writer_;
};

// The installed outputs. Created once by `init` and never destroyed: threads may still log while
// the process exits.
struct Facility {
  LevelFilter filter;
  std::vector<spdlog::sink_ptr> sinks;
  std::shared_ptr<DailyFileWriter> writer;

  std::shared_mutex loggers_mutex;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;

  std::shared_ptr<spdlog::logger> logger_for(const std::string& target) {
    {
      std::shared_lock lock(loggers_mutex);
      if (auto it = loggers.find(target); it != loggers.end()) {
        return it->second;
      }
    }
    std::unique_lock lock(loggers_mutex);
    auto& slot = loggers[target];
    if (!slot) {
      slot = std::make_shared<spdlog::logger>(target, sinks.begin(), sinks.end());
      slot->set_level(spdlog::level::trace);
    }
    return slot;
  }
};

std::atomic<Facility*> g_facility{nullptr};
std::mutex g_init_mutex;

struct Captures {
  std::atomic<int> count{0};
  std::mutex mutex;
  std::vector<LogCapture*> list;
};

Captures& captures() {
  static auto* c = new Captures;
  return *c;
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
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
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
      return std::unexpected(std::system_category().message(ENOTDIR));
    }
    return std::unexpected(std::system_category().message(err));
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

std::string daily_file_name(std::chrono::system_clock::time_point at) { return "halvex.log." + utc_date(at); }

Logger::Logger(std::string target) : target_(std::move(target)) {}

Logger logger(std::string_view target) { return Logger(std::string(target)); }

bool Logger::enabled(Level level) const {
  if (captures().count.load(std::memory_order_acquire) > 0) {
    return true;
  }
  Facility* f = g_facility.load(std::memory_order_acquire);
  return f != nullptr && f->filter.allows(target_, level);
}

void Logger::log(Level level, std::string_view message, std::span<const Field> fields) const {
  auto& c = captures();
  if (c.count.load(std::memory_order_acquire) > 0) {
    std::lock_guard lock(c.mutex);
    for (LogCapture* capture : c.list) {
      capture->add(Record{level, target_, std::string(message), std::vector<Field>(fields.begin(), fields.end())});
    }
  }
  Facility* f = g_facility.load(std::memory_order_acquire);
  if (f == nullptr || !f->filter.allows(target_, level)) {
    return;
  }
  const std::string body = format_body(message, fields);
  f->logger_for(target_)->log(to_spdlog(level), spdlog::string_view_t(body.data(), body.size()));
}

void Logger::debug(std::string_view message, std::initializer_list<Field> fields) const {
  log(Level::Debug, message, std::span<const Field>(fields.begin(), fields.size()));
}
void Logger::info(std::string_view message, std::initializer_list<Field> fields) const {
  log(Level::Info, message, std::span<const Field>(fields.begin(), fields.size()));
}
void Logger::warn(std::string_view message, std::initializer_list<Field> fields) const {
  log(Level::Warn, message, std::span<const Field>(fields.begin(), fields.size()));
}
void Logger::error(std::string_view message, std::initializer_list<Field> fields) const {
  log(Level::Error, message, std::span<const Field>(fields.begin(), fields.size()));
}

std::expected<void, std::string> init(const std::optional<std::filesystem::path>& log_dir, std::string_view filter) {
  std::lock_guard init_lock(g_init_mutex);
  auto facility = std::make_unique<Facility>();
  facility->filter = LevelFilter::parse(filter).value_or(LevelFilter::info());
  const bool colour = !no_color();

  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  console->set_formatter(std::make_unique<LineFormatter>(colour));
  facility->sinks.push_back(console);

  if (log_dir) {
    if (auto created = create_private_dirs(*log_dir); !created) {
      return std::unexpected("创建日志目录失败: " + created.error());
    }
    auto writer = DailyFileWriter::open(*log_dir, std::chrono::system_clock::now());
    if (!writer) {
      return std::unexpected(writer.error());
    }
    facility->writer = *writer;
    auto file = std::make_shared<QueuedFileSink>(facility->writer);
    file->set_formatter(std::make_unique<LineFormatter>(colour));
    facility->sinks.push_back(file);
  }

  if (g_facility.load(std::memory_order_acquire) != nullptr) {
    return std::unexpected(std::string("全局日志设施已安装，不能再次安装"));
  }
  g_facility.store(facility.release(), std::memory_order_release);
  if (log_dir) {
    std::atexit(flush_file_at_exit);
  }
  return {};
}

std::optional<std::string> Record::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) {
      return f.value;
    }
  }
  return std::nullopt;
}

LogCapture::LogCapture() {
  auto& c = captures();
  std::lock_guard lock(c.mutex);
  c.list.push_back(this);
  c.count.fetch_add(1, std::memory_order_release);
}

LogCapture::~LogCapture() {
  auto& c = captures();
  std::lock_guard lock(c.mutex);
  std::erase(c.list, this);
  c.count.fetch_sub(1, std::memory_order_release);
}

void LogCapture::add(Record record) {
  {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
  }
  changed_.notify_all();
}

std::vector<Record> LogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> LogCapture::messages(Level level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (r.level == level) {
      out.push_back(r.message);
    }
  }
  return out;
}

bool LogCapture::wait_until(const std::function<bool(const std::vector<Record>&)>& done,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(records_); });
}

bool LogCapture::wait_for_count(Level level, std::size_t count, std::chrono::milliseconds timeout) const {
  return wait_until(
      [&](const std::vector<Record>& records) {
        std::size_t n = 0;
        for (const auto& r : records) {
          n += r.level == level ? 1 : 0;
        }
        return n >= count;
      },
      timeout);
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace halvex_core::logging
