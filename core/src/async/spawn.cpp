#include "async/spawn.hpp"

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <exception>
#include <utility>

namespace halvex_core::async {

namespace {

class LogEscaped {
 public:
  LogEscaped(logging::Logger log, std::string name)
      : m_log(std::move(log)), m_name(std::move(name)) {}

  void operator()(const std::exception_ptr& failure) const {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      m_log.error(fmt::format("{} 异常退出: {}", m_name, e.what()));
    } catch (...) {
      m_log.error(fmt::format("{} 异常退出", m_name));
    }
  }

 private:
  logging::Logger m_log;
  std::string m_name;
};

}  // namespace

void spawn_logged(const asio::any_io_executor& executor, asio::awaitable<void> task,
                  logging::Logger log, std::string name) {
  asio::co_spawn(executor, std::move(task), LogEscaped(std::move(log), std::move(name)));
}

}  // namespace halvex_core::async
