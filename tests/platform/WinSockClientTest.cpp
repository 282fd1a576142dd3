/*
 * Checks that constructing, copying and assigning a CWinSockClient leave one startup per living
 * object, and that destruction gives each back.
 */
#include "platform/WinSockClient.h"

#include <gtest/gtest.h>

namespace {

TEST(CWinSockClient, EveryHolderAndCopyHoldsItsOwnStartup) {
    const uint32_t before = CWinSockClient::StartupCount();
    {
        CWinSockClient client;
        EXPECT_TRUE(client.IsStarted());
        CWinSockClient copy(client);
        CWinSockClient assigned;
        // The target already holds a startup, so the total stays at three.
        assigned = client;
        EXPECT_EQ(CWinSockClient::StartupCount(), before + 3);
    }
    EXPECT_EQ(CWinSockClient::StartupCount(), before);
}

}  // namespace
