#pragma once
// Raising the soft limit of open files to the hard one, as desktop programs do at start-up. The
// usual soft limit of 1,024 dates from select(); nothing here uses select(), and a process that
// serves local clients should not run out of descriptors for its own files, pipes and sockets
// long before the system would stop it.

#include <sys/resource.h>

namespace halvex_core::base {

// Best effort: the limits stay as they were when they cannot be read or set.
inline void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace halvex_core::base
