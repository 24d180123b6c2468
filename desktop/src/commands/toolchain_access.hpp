#pragma once
// The running application's toolchain service, for the commands built on it.

#include <memory>
#include <stdexcept>

#include "app/app_handle.hpp"
#include "toolchain/service/toolchain_service.hpp"

namespace halvex_lib::commands {

// The service; a logic error when set-up has not created it yet.
inline std::shared_ptr<toolchain::ToolchainService> service_of(const AppHandle& app) {
  auto service = app.state().toolchain;
  if (!service) throw std::logic_error("the toolchain service has not been created");
  return service;
}

}  // namespace halvex_lib::commands
