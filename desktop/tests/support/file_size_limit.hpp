#pragma once
// A write that fails part-way, as on a full disk: the limit on the size of the files this process
// writes is lowered, with SIGXFSZ ignored, so that a write past it fails with EFBIG. The limit
// holds for the whole process (root included) until the object goes.

#include <sys/resource.h>

namespace halvex_lib::test_support {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit m_old_limit{};
  void (*m_old_handler)(int) = nullptr;
};

}  // namespace halvex_lib::test_support
