// What this process holds of System V shared memory.
#pragma once

namespace pekto::capture::testing {

// Attached System V shared-memory segments of this process.
int sysvSegmentsMapped();

}  // namespace pekto::capture::testing
