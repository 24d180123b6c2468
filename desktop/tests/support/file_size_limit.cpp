#include "support/file_size_limit.hpp"

#include <csignal>
#include <stdexcept>

namespace halvex_lib::test_support {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  if (::getrlimit(RLIMIT_FSIZE, &m_old_limit) != 0) throw std::runtime_error("getrlimit failed");
  m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = m_old_limit;
  limit.rlim_cur = bytes;
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    std::signal(SIGXFSZ, m_old_handler);
    throw std::runtime_error("setrlimit failed");
  }
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &m_old_limit);
  std::signal(SIGXFSZ, m_old_handler);
}

}  // namespace halvex_lib::test_support
