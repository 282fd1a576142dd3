// The main function of every test program. Before any test (and before any thread) starts,
// the process moves into a private network namespace of its own: nothing a test does can
// reach a real network, and tests running in parallel never meet on the fixed discovery
// ports. When isolation is impossible the tests still run, and those that need the network
// fail in TAVRIN_REQUIRE_PRIVATE_NETWORK() with the reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/NetNamespace.h"

int main(int argc, char** argv) {
    std::string why;
    if (!tavrin_test::EnterPrivateNetwork(&why))
        std::fprintf(stderr, "note: no private network namespace: %s\n", why.c_str());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
