#pragma once

#include <cstddef>

namespace kindrel::support {

// Raises the soft limit on open file descriptors to the hard limit, so that connections are bounded
// by the service's own caps rather than by a low default. Returns the limit now in force.
std::size_t RaiseOpenFileLimit();

// The soft limit on open file descriptors now in force.
std::size_t OpenFileLimit();

}  // namespace kindrel::support
