// Moves the calling test process into a private network namespace of its own, with the
// loopback interface up and multicast routed through it, so tests that start discovery
// never reach a real network and never meet another test's traffic on the fixed ports.
#pragma once

#include <string>

namespace tavrin_test {

// Idempotent per process. As root: a new network namespace; otherwise a new user namespace
// (mapping the caller to root) with a network namespace inside. Must be called before the
// process starts any thread. Returns false with a reason when neither is possible.
bool EnterPrivateNetwork(std::string* why);

}  // namespace tavrin_test

// Fails the current test when the process cannot be isolated: running on the real network
// is never acceptable.
#define TAVRIN_REQUIRE_PRIVATE_NETWORK()                                          \
    do {                                                                          \
        std::string tavrinWhy;                                                    \
        ASSERT_TRUE(::tavrin_test::EnterPrivateNetwork(&tavrinWhy)) << tavrinWhy; \
    } while (0)
