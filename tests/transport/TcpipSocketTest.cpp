/*
 * Drives one client socket against a simulated proofer on the loopback address and checks what it
 * reports when connecting, sending, receiving and closing. Most tests follow one path: a fault
 * rule is set first, the socket connects, a bare request makes the proofer answer, and the odd
 * answer then meets a receive call. Rules and settings have to be in place before the traffic they
 * influence. The last test needs no peer and checks how a subfolder name becomes a folder below
 * the traffic root.
 */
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

using transport_test::HeaderBytes;
using transport_test::LogCapture;
using transport_test::TransportTest;
using transport_test::UnusedPort;
using transport_test::WaitReadable;

// The peer is the simulated proofer "Prf"; its answer to a bare capabilities request ("PCAP"
// without a body) is shaped by a fault rule where a test needs odd bytes.
class TcpipSocketTest : public TransportTest {
  protected:
    void Connect(CTcpipSocket& socket) {
        socket.Connect(u"Ctrl", u"", u"127.0.0.1", DfePort(), true);
    }
    // Asks for the capabilities; the answer's first bytes are its header, beginning "BRSQ".
    static void AskForCapabilities(CTcpipSocket& socket) {
        // Length 0 announces that no body follows, so the header alone is a complete message and
        // is enough to trigger an answer.
        const std::string request = HeaderBytes(msg::kServiceBRSQ, 1, msg::kTypePCAP, 0);
        // A failed ASSERT leaves only this helper; the calling test goes on to its next line.
        ASSERT_EQ(socket.Send(request.data(), static_cast<int>(request.size()), 0),
                  static_cast<int>(request.size()));
    }
    // The byte count says how much of the answer still gets out before the fault takes effect.
    static sim::Fault FirstBytes(sim::FaultKind kind, int bytes) {
        sim::Fault fault{kind};
        fault.bytes = bytes;
        return fault;
    }
};

std::string Utf8(const std::u16string& s) {
    return plat::Utf16ToUtf8(s);
}

TEST_F(TcpipSocketTest, RefusedConnectThrows1006AndLogsOnlyWhenAsked) {
    struct Case {
        bool logErrors;
        uint32_t logDiscovery;
        bool expectLine;
    };
    // The log line is wanted when either the caller or the LogDiscovery setting asks for it. The
    // third case passes false but sets LogDiscovery to 1, so the line must still appear.
    for (const Case c : {Case{true, 0, true}, Case{false, 0, false}, Case{false, 1, true}}) {
        SCOPED_TRACE(c.logErrors);
        // Comes before the socket is used, because sockets work with the settings last reported to
        // the module and not with the store itself.
        SetSetting(u"LogDiscovery", c.logDiscovery);
        LogCapture log;
        const int port = UnusedPort();
        CTcpipSocket socket;
        try {
            socket.Connect(u"Ctrl", u"Ctrl", u"127.0.0.1", port, c.logErrors);
            FAIL() << "connected to a port nobody listens on";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), ERR_CONNECT);
            // The first exception parameter names the server as name, address and port, the same
            // text the log line has between its quotes.
            EXPECT_EQ(Utf8(e.Params().at(0)), "Ctrl(127.0.0.1:" + std::to_string(port) + ")");
        }
        EXPECT_FALSE(socket.IsConnected());
        const std::string line =
            "Failed to connect to server \"Ctrl(127.0.0.1:" + std::to_string(port) +
            ")\" 127.0.0.1 error  10061";
        EXPECT_EQ(log.Contains(line), c.expectLine);
        // When no line is wanted the log must be completely empty, so a differently worded message
        // fails the test as well.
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

    CTcpipSocket socket;
    socket.Connect(u"Ctrl", u"", u"localhost", DfePort(), true);
    EXPECT_TRUE(socket.IsConnected());
    // The name keeps the host as the caller wrote it, so it shows "localhost" and not the resolved
    // address.
    EXPECT_EQ(Utf8(socket.GetName()), "Ctrl(localhost:" + std::to_string(DfePort()) + ")");
    EXPECT_NE(ConnectionOf(socket.GetHandle()), 0) << "the proofer never saw the connection";
}

TEST_F(TcpipSocketTest, UnresolvableServerThrows1006) {
    // Name look-ups must not leave the machine: a private network has no resolver to reach.
    TAVRIN_REQUIRE_PRIVATE_NETWORK();
    LogCapture log;
    CTcpipSocket socket;
    try {
        // The port is irrelevant here, since the attempt ends at the name look-up. The error code
        // is the same as for a refused connection, and only the log text tells the two apart.
        socket.Connect(u"Ctrl", u"", u"no-such-host.invalid", 1, true);
        FAIL();
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_CONNECT);
    }
    EXPECT_TRUE(log.Contains("Cannot determine IP address of server no-such-host.invalid"));
}

TEST_F(TcpipSocketTest, ConnectAgainEndsTheEarlierConnection) {
    CTcpipSocket socket;
    Connect(socket);
    // The number has to be taken before connecting again, because it is found through the local
    // port the socket has at this moment.
    const int first = ConnectionOf(socket.GetHandle());
    ASSERT_NE(first, 0);
    Connect(socket);
    const int second = ConnectionOf(socket.GetHandle());
    ASSERT_NE(second, 0);
    EXPECT_NE(second, first);
    // The first connection ended without a byte.
    ASSERT_TRUE(Dfe().WaitForEnd(first));
    // Checked only after the end was seen, so no late byte can be missed.
    EXPECT_TRUE(Dfe().OfConnection(first).empty());
    EXPECT_TRUE(socket.IsConnected());
}

TEST_F(TcpipSocketTest, ReceiveTimeOutReturnsWhatArrivedAndRestoresTheOption) {
    // The proofer answers with three bytes and then stays silent.
    Spoil("Prf", "capabilities", FirstBytes(sim::FaultKind::kPartialHeader, 3));
    CTcpipSocket socket;
    Connect(socket);

    // Seven seconds differs from both time-outs used below, so a value left behind by Receive
    // would show up in the final check.
    const timeval before{7, 0};
    ASSERT_EQ(setsockopt(socket.GetHandle(), SOL_SOCKET, SO_RCVTIMEO, &before, sizeof before), 0);

    char buffer[10];
    // Nothing was requested yet, so the time-out passes with no data. That gives 0 and not an
    // exception.
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, 0, 100), 0);
    AskForCapabilities(socket);
    // Waiting here keeps the proofer's reaction time out of the 200 ms allowed to the next
    // receive.
    ASSERT_TRUE(WaitReadable(socket.GetHandle()));
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer, 0, 200), 3);
    EXPECT_EQ(std::string(buffer, 3), "BRS");

    timeval after{};
    socklen_t size = sizeof after;
    ASSERT_EQ(getsockopt(socket.GetHandle(), SOL_SOCKET, SO_RCVTIMEO, &after, &size), 0);
    EXPECT_EQ(after.tv_sec, 7);
    EXPECT_EQ(after.tv_usec, 0);
}

TEST_F(TcpipSocketTest, LargeTransfersArriveWhole) {
    // A mirroring proofer sends the message back as it came: the same 200000 bytes.
    MirrorAll();
    CTcpipSocket socket;
    Connect(socket);

    std::string body(200000 - msg::kHeaderSize, '\0');
    // The i / 251 term shifts the pattern so that it does not repeat every 256 bytes: offset 0
    // holds 0, offset 256 holds 1. A lost or displaced block therefore changes the comparison.
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7 + i / 251);
    const std::string data =
        HeaderBytes(msg::kServiceBRSQ, 1, msg::kTypePCAP, static_cast<int32_t>(body.size())) + body;
    // A zero-length send returns 0 and must leave nothing on the wire, or the message after it
    // would arrive out of step.
    EXPECT_EQ(socket.Send(data.data(), 0, 0), 0);
    EXPECT_EQ(socket.Send(data.data(), static_cast<int>(data.size()), 0),
              static_cast<int>(data.size()));
    std::string back(data.size(), '\0');
    // Receive has to gather many partial reads, and returns the full size only when the whole
    // buffer is filled.
    EXPECT_EQ(socket.Receive(back.data(), static_cast<int>(back.size()), 0, 5000),
              static_cast<int>(back.size()));
    ASSERT_TRUE(Dfe().WaitForMessages(1));
    EXPECT_EQ(Dfe().Messages().at(0).body, body);
    EXPECT_EQ(back, data);
}

TEST_F(TcpipSocketTest, PeerCloseThrows1010WhileConnected) {
    // The proofer sends five bytes of its answer and closes.
    Spoil("Prf", "capabilities", FirstBytes(sim::FaultKind::kCut, 5));
    LogCapture log;
    CTcpipSocket socket;
    Connect(socket);
    AskForCapabilities(socket);
    char buffer[10];
    try {
        (void)socket.Receive(buffer, sizeof buffer, 0, 5000);
        // Five bytes had arrived, yet the close wins: unlike a time-out, it throws and does not
        // return the partial count.
        FAIL();
    } catch (const CException& e) {
        EXPECT_EQ(e.Code(), ERR_CONNECTION_CLOSED);
    }
    EXPECT_TRUE(log.Contains("Server \"Ctrl(127.0.0.1:" + std::to_string(DfePort()) +
                             ")\" 127.0.0.1 has closed the socket"));
}

TEST_F(TcpipSocketTest, LocalShutdownEndsABlockedReceiveQuietly) {
    // The proofer sends five bytes of its answer and then stays silent.
    Spoil("Prf", "capabilities", FirstBytes(sim::FaultKind::kPartialHeader, 5));
    LogCapture log;
    CTcpipSocket socket;
    Connect(socket);
    AskForCapabilities(socket);
    ASSERT_TRUE(WaitReadable(socket.GetHandle()));

    char buffer[10];
    // The future is declared after the buffer and the socket, so it is destroyed first. Its
    // destructor waits for the task, which keeps both alive while the receive uses them.
    auto received = std::async(std::launch::async,
                               [&] { return socket.Receive(buffer, sizeof buffer, 0, 10000); });
    ASSERT_TRUE(log.Lines().empty());
    // The receive holds the first five bytes and waits for the rest.
    EXPECT_EQ(received.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    socket.Shutdown();
    EXPECT_EQ(received.get(), 5);
    // Shutdown ends the connection but is separate from closing: the handle counts as closed only
    // after Close.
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
    // Both slashes separate levels. A level that is empty, "." or ".." becomes "_", so "../../etc"
    // gives "_/_/etc" and cannot climb. Characters such as ":" or a tab become "_" one by one,
    // while "..." is an ordinary name. A level is cut to 64 units.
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
    // The name has 63 letters and one surrogate pair, 65 units. A cut at 64 would split the pair,
    // so the pair goes entirely: one slash plus 63 letters makes the 64 added to the root.
    EXPECT_EQ(CTcpipSocket::MakeTrafficFolder(pairs).size(), plat::Utf8ToUtf16(root).size() + 64);
}

}  // namespace
