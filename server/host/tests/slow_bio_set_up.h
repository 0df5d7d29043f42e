// Widens a race in FreeRDP's transport for a stress test. FreeRDP builds each of its
// BIO methods (sockets, TLS) on first use into a static pointer that it publishes
// before filling it in; a second thread meanwhile gets a method without its callbacks.
// While armed, libcrypto's BIO_meth_set_create (FreeRDP sets the create callback after
// read, write and control) waits a little first, so such a first use takes long enough
// for concurrent connections to meet a method that reads and writes a BIO it never made.
#pragma once

#include <chrono>

namespace pekto::host::testing {

// Any thread; 0 disarms.
void slowBioMethodSetUp(std::chrono::milliseconds delay);

}  // namespace pekto::host::testing
