// Test main: the whole binary runs in its own network namespace.
#include <gtest/gtest.h>

#include "common/socket.h"
#include "server/presence/tests/private_network.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    pekto::ignoreSigpipe();
    pekto::testing::enterPrivateNetwork();
    return RUN_ALL_TESTS();
}
