/*
 * Raises the process's soft limit on open descriptors to the hard limit, which needs no privilege,
 * and returns the limit then in force.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

namespace quarn::platform {

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // Unlimited is returned as 1048576, a finite number.
  return limit.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(1) << 20 : static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace quarn::platform
