#include "app/app_handle.hpp"

#include <stdexcept>

#include "base/try.hpp"
#include "storage/data_home.hpp"

namespace halvex_lib {

AppHandle::AppHandle(Parts parts)
    : m_environment(std::move(parts.environment)),
      m_ports(std::move(parts.ports)),
      m_executor(std::move(parts.executor)),
      m_blocking_executor(std::move(parts.blocking_executor)),
      m_timings(parts.timings),
      m_config_file(std::move(parts.config_file)),
      m_state(std::move(parts.state)) {
  const Ports& p = m_ports;
  if (!p.events || !p.main_thread || !p.dialogs || !p.login_item || !p.url_opener || !p.process ||
      !p.central_opener) {
    throw std::invalid_argument("AppHandle: a port is missing");
  }
  if (!m_executor || !m_blocking_executor) throw std::invalid_argument("AppHandle: no executor");
  if (!m_config_file) throw std::invalid_argument("AppHandle: no configuration file");
}

storage::StorageResult<void> AppHandle::save_config(const halvex_core::config::AppConfig& config) {
  TRY(storage::ensure_home(m_environment));
  if (auto saved = m_config_file->save(config); !saved) {
    return std::unexpected(storage::StorageError::text(saved.error().display()));
  }
  return {};
}

}  // namespace halvex_lib
