/*
 * Counts the CPUs in the calling thread's affinity mask, or falls back to the hardware count,
 * never returning less than 1.
 */
#include "support/usable_cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace kindrel::support {

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace kindrel::support
