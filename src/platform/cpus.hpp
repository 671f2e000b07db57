// How many CPUs this process may run on.
#pragma once

namespace dng::platform {

// The CPUs of this process's affinity mask where the system has one (Linux:
// taskset and container limits set it; Windows: the process's group mask),
// else the machine's logical CPUs; at least 1.
unsigned usable_cpus();

}  // namespace dng::platform
