#pragma once

namespace kindrel::support {

// The cores this process may run on: those of its CPU affinity (a `taskset` or a cgroup's cpuset
// narrows it), or every core when the affinity cannot be read. Thread counts that follow the cores
// are sized from this, so that a pinned service does not start threads for cores it cannot use.
int UsableCores();

}  // namespace kindrel::support
