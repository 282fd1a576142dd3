#include "transport/TcpipSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <future>
#include <string>

#include "common/NetNamespace.h"
#include "frame/Exception.h"
#include "platform/Text.h"
#include "transport/TransportFixture.h"

namespace {

using transport_test::FakeServer;
using transport_test::LogCapture;
using transport_test::TransportTest;
using transport_test::UnusedPort;

class TcpipSocketTest : public TransportTest {};

std::string Utf8(const std::u16string& s) {
    return plat::Utf16ToUtf8(s);
}

TEST_F(TcpipSocketTest, RefusedConnectThrows1006AndLogsOnlyWhenAsked) {
    struct Case {
        bool logErrors;
        uint32_t logDiscovery;
        bool expectLine;
    };
    for (const Case c : {Case{true, 0, true}, Case{false, 0, false}, Case{false, 1, true}}) {
        SCOPED_TRACE(c.logErrors);
        SetSetting(u"LogDiscovery", c.logDiscovery);
        LogCapture log;
        const int port = UnusedPort();
        CTcpipSocket socket;
        try {
            socket.Connect(u"Ctrl", u"Ctrl", u"127.0.0.1", port, c.logErrors);
            FAIL() << "connected to a port nobody listens on";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), ERR_CONNECT);
            EXPECT_EQ(Utf8(e.Params().at(0)), "Ctrl(127.0.0.1:" + std::to_string(port) + ")");
        }
        EXPECT_FALSE(socket.IsConnected());
        const std::string line =
            "Failed to connect to server \"Ctrl(127.0.0.1:" + std::to_string(port) +
            ")\" 127.0.0.1 error  10061";
        EXPECT_EQ(log.Contains(line), c.expectLine);
        if (!c.expectLine) {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST_F(TcpipSocketTest, ConnectsByDottedAddressAndByHostName) {
    in_addr address{};
    ASSERT_TRUE(CTcpipSocket::GetIpAddress(u"127.0.0.1", &address));
    EXPECT_EQ(ntohl(address.s_addr), 0x7F000001u);
    ASSERT_TRUE(CTcpipSocket::GetIpAddress(u"localhost", &address));
    EXPECT_EQ(ntohl(address.s_addr), 0x7F000001u);

    FakeServer server;
    CTcpipSocket socket;
    socket.Connect(u"Ctrl", u"", u"localhost", server.Port(), true);
    EXPECT_TRUE(socket.IsConnected());
    EXPECT_EQ(Utf8(socket.GetName()), "Ctrl(localhost:" + std::to_string(server.Port()) + ")");
    EXPECT_NE(server.Accept(), nullptr);
}

TEST_F(TcpipSocketTest, UnresolvableServerThrows1006) {
    // Name look-ups must not leave the machine: a private network has no resolver to reach.
    TAVRIN_REQUIRE_PRIVATE_NETWORK();
    LogCapture log;
    CTcpipSocket socket;
    try {
        socket.Connect(u"Ctrl", u"", u"no-such-host.invalid", 1, true);
        FAIL();
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_CONNECT);
    }
    EXPECT_TRUE(log.Contains("Cannot determine IP address of server no-such-host.invalid"));
}

TEST_F(TcpipSocketTest, ConnectAgainEndsTheEarlierConnection) {
    FakeServer server;
    CTcpipSocket socket;
    socket.Connect(u"Ctrl", u"", u"127.0.0.1", server.Port(), true);
    auto first = server.Accept();
    ASSERT_NE(first, nullptr);
    socket.Connect(u"Ctrl", u"", u"127.0.0.1", server.Port(), true);
    auto second = server.Accept();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->ReadUntilEof(), std::string());
    EXPECT_TRUE(socket.IsConnected());
}

TEST_F(TcpipSocketTest, ReceiveTimeOutReturnsWhatArrivedAndRestoresTheOption) {
    FakeServer server;
    CTcpipSocket socket;
    socket.Connect(u"Ctrl", u"", u"127.0.0.1", server.Port(), true);
    auto peer = server.Accept();
    ASSERT_NE(peer, nullptr);

    const timeval before{7, 0};
    ASSERT_EQ(setsockopt(socket.GetHandle(), SOL_SOCKET, SO_RCVTIMEO, &before, sizeof before), 0);

    char buffer[10];
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, 0, 100), 0);
    peer->Write("abc");
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, 0, 200), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");

    timeval after{};
    socklen_t size = sizeof after;
    ASSERT_EQ(getsockopt(socket.GetHandle(), SOL_SOCKET, SO_RCVTIMEO, &after, &size), 0);
    EXPECT_EQ(after.tv_sec, 7);
    EXPECT_EQ(after.tv_usec, 0);
}

TEST_F(TcpipSocketTest, LargeTransfersArriveWhole) {
    FakeServer server;
    CTcpipSocket socket;
    socket.Connect(u"Ctrl", u"", u"127.0.0.1", server.Port(), true);
    auto peer = server.Accept();
    ASSERT_NE(peer, nullptr);

    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + i / 251);
    EXPECT_EQ(socket.Send(data.data(), 0, 0), 0);
    auto echoed = std::async(std::launch::async, [&] {
        std::string got(data.size(), '\0');
        return peer->ReadExact(got.data(), got.size()) ? (peer->Write(got), got) : std::string();
    });
    EXPECT_EQ(socket.Send(data.data(), static_cast<int>(data.size()), 0),
              static_cast<int>(data.size()));
    std::string back(data.size(), '\0');
    EXPECT_EQ(socket.Receive(back.data(), static_cast<int>(back.size()), 0, 5000),
              static_cast<int>(back.size()));
    EXPECT_EQ(echoed.get(), data);
    EXPECT_EQ(back, data);
}

TEST_F(TcpipSocketTest, PeerCloseThrows1010WhileConnected) {
    FakeServer server;
    LogCapture log;
    CTcpipSocket socket;
    socket.Connect(u"Ctrl", u"", u"127.0.0.1", server.Port(), true);
    auto peer = server.Accept();
    ASSERT_NE(peer, nullptr);
    peer->Write("12345");
    peer->Close();
    char buffer[10];
    try {
        (void)socket.Receive(buffer, sizeof buffer, 0, 5000);
        FAIL();
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_CONNECTION_CLOSED);
    }
    EXPECT_TRUE(log.Contains("Server \"Ctrl(127.0.0.1:" + std::to_string(server.Port()) +
                             ")\" 127.0.0.1 has closed the socket"));
}

TEST_F(TcpipSocketTest, LocalShutdownEndsABlockedReceiveQuietly) {
    FakeServer server;
    LogCapture log;
    CTcpipSocket socket;
    socket.Connect(u"Ctrl", u"", u"127.0.0.1", server.Port(), true);
    auto peer = server.Accept();
    ASSERT_NE(peer, nullptr);
    peer->Write("12345");

    char buffer[10];
    auto received = std::async(std::launch::async,
                               [&] { return socket.Receive(buffer, sizeof buffer, 0, 10000); });
    ASSERT_TRUE(log.Lines().empty());
    // The receive holds the first five bytes and waits for the rest.
    EXPECT_EQ(received.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    socket.Shutdown();
    EXPECT_EQ(received.get(), 5);
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_TRUE(log.Lines().empty());
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
}

TEST_F(TcpipSocketTest, TrafficFolderLevelsStayBelowTheRoot) {
    const std::string root = TrafficRoot();
    struct Case {
        std::u16string subfolder;
        std::string folder;
    };
    const Case cases[] = {
        {u"", root},
        {u"Ctrl/Proofer", root + "/Ctrl/Proofer"},
        {u"Ctrl\\Proofer", root + "/Ctrl/Proofer"},
        {u"../../etc", root + "/_/_/etc"},
        {u"./x/.", root + "/_/x/_"},
        {u"a//b/", root + "/a/_/b/_"},
        {u"/abs", root + "/_/abs"},
        {u"x:y*?<>|\"z", root + "/x_y______z"},
        {u"tab\there\nnl\x7f", root + "/tab_here_nl_"},
        {u"...", root + "/..."},
        {std::u16string(200, u'n'), root + "/" + std::string(64, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.subfolder));
        EXPECT_EQ(Utf8(CTcpipSocket::MakeTrafficFolder(c.subfolder)), c.folder);
    }
    // A cut never leaves half of a surrogate pair behind.
    std::u16string pairs = std::u16string(63, u'a') + u"\U0001F600";
    EXPECT_EQ(CTcpipSocket::MakeTrafficFolder(pairs).size(), plat::Utf8ToUtf16(root).size() + 64);
}

}  // namespace
