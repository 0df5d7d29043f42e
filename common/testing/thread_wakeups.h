// How often threads of this process went to sleep and woke again, from /proc.
#pragma once

#include <string>

namespace pekto::testing {

// Voluntary context switches of this process's threads named name, summed; -1 when none runs.
long threadWakeups(const std::string& name);

}  // namespace pekto::testing
