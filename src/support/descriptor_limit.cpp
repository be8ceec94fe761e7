/*
 * Reads the process's soft limit on open descriptors, or raises it to the hard limit, giving
 * counts that never exceed the largest int.
 */
#include "support/descriptor_limit.hpp"

#include <sys/resource.h>

#include <limits>

namespace kindrel::support {

namespace {

std::size_t AsCount(rlim_t limit) {
  if (limit == RLIM_INFINITY || limit > std::numeric_limits<int>::max())
    return static_cast<std::size_t>(std::numeric_limits<int>::max());
  return static_cast<std::size_t>(limit);
}

}  // namespace

std::size_t RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return OpenFileLimit();
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // On a refusal limit keeps the old values, so the result is still what is in force.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return AsCount(limit.rlim_cur);
}

std::size_t OpenFileLimit() {
  rlimit limit{};
  // An unreadable limit counts as unlimited.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return AsCount(RLIM_INFINITY);
  return AsCount(limit.rlim_cur);
}

}  // namespace kindrel::support
