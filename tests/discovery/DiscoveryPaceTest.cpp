// The pace of discovery: the first multicast request leaves right after the start-up pause
// and each later one when it is due, however long the receive poll; the discovery sockets
// ask for a receive buffer that holds the answers of hundreds of controllers.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "discovery/DiscoveryTestSupport.h"
#include "discovery/DynamicDiscovery.h"
#include "discovery/MulticastMember.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

class DiscoveryPaceTest : public disc_test::DiscoveryFixture {};

TEST_F(DiscoveryPaceTest, RequestsLeaveWhenDueEvenWithALongPoll) {
    const auto listener = GroupListener();
    // A request every 400 ms, a poll five times as long, a pause of 50 ms.
    const auto start = Clock::now();
    CDynamicDiscovery& discovery = StartDiscovery({400, 2000, 2000, 50});

    std::vector<Clock::duration> arrivals;
    while (arrivals.size() < 4 && Clock::now() - start < 5s) {
        if (listener->Receive(100ms))
            arrivals.push_back(Clock::now() - start);
    }
    ASSERT_EQ(arrivals.size(), 4u);
    // The pauses of both threads, then at once.
    EXPECT_LT(arrivals[0], 1000ms);
    for (size_t i = 1; i < arrivals.size(); ++i) {
        EXPECT_GE(arrivals[i] - arrivals[i - 1], 380ms) << "request " << i;
        EXPECT_LT(arrivals[i] - arrivals[i - 1], 1000ms) << "request " << i;
    }
    // Ready once the second request is out.
    const auto ready = Clock::now();
    discovery.CheckDiscoveryThreads(10000);
    EXPECT_LT(Clock::now() - ready, 100ms);
}

TEST_F(DiscoveryPaceTest, DiscoverySocketsAskForOneMebibyteAndLogWhatTheyGot) {
    for (const int port : {0, static_cast<int>(disc::kGroupPort)}) {
        SCOPED_TRACE(port);
        const CMulticastMember member(disc::kMulticastGroup, port, disc::kTimeToLive, port == 0);
        ASSERT_GE(member.Socket(), 0);
        EXPECT_GE(member.ReceiveBufferBytes(), CMulticastMember::kReceiveBufferBytes);
        EXPECT_TRUE(m_log.WaitFor("Discovery socket on port " + std::to_string(member.LocalPort()) +
                                  ": receive buffer of " +
                                  std::to_string(member.ReceiveBufferBytes()) +
                                  " bytes granted, 1048576 asked for"));
    }
}

}  // namespace
