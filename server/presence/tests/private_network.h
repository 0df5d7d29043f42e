// A private network namespace for the whole test process, entered before any thread
// starts: as root a new network namespace, otherwise a user namespace with one.
// Inside, only loopback exists, so the product ports are free and traffic stays here.
#pragma once

#include <string>

namespace pekto::testing {

// Call first thing in main. True when the process now runs in its own namespace.
bool enterPrivateNetwork();
bool inPrivateNetwork();

// Sets the interface up (SIOCSIFFLAGS).
bool interfaceUp(const std::string& name);

}  // namespace pekto::testing
