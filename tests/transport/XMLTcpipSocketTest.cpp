#include "transport/XMLTcpipSocket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "common/TempDir.h"
#include "frame/Exception.h"
#include "platform/FileToSocket.h"
#include "platform/Text.h"
#include "transport/TransportFixture.h"
#include "wire/MessageHeader.h"

namespace {

using transport_test::HeaderBytes;
using transport_test::LogCapture;
using transport_test::RawPeer;
using transport_test::RawServer;
using transport_test::TransportTest;
using transport_test::WaitReadable;

constexpr uint32_t kCSDP = msg::kServiceCSDP;
constexpr uint32_t kXREQ = msg::kTypeXREQ;

plat::XmlDocument Doc(const char16_t* root, const char16_t* id = u"1") {
    plat::XmlDocument doc = plat::XmlDocument::Create(root);
    doc.Root().SetAttribute(u"id", id);
    return doc;
}

// The socket talks to the simulated controller's CSD service; `m_connection` is the
// simulator's number of the socket's connection.
class XMLTcpipSocketTest : public TransportTest {
  protected:
    void ConnectSocket(const std::u16string& subfolder = u"Ctrl") {
        m_socket.Connect(u"Ctrl", subfolder, u"127.0.0.1", CsdPort(), true);
        m_connection = ConnectionOf(m_socket.GetHandle());
        ASSERT_NE(m_connection, 0);
    }
    // What the simulator read on the socket's connection (messages and file blocks), once
    // `count` of them have arrived.
    std::vector<sim::TrafficEvent> Arrived(size_t count) const {
        return Csd().OfConnection(m_connection, count);
    }

    CXMLTcpipSocket m_socket{kCSDP, msg::kCloseKeyCOOK, msg::kTypeQUIT, nullptr};
    int m_connection = 0;
};

TEST_F(XMLTcpipSocketTest, CloseSendsExactlyTheQuitHeader) {
    ConnectSocket();
    m_socket.Close();
    // The goodbye, and nothing after it before the socket closed.
    ASSERT_TRUE(Csd().WaitForEnd(m_connection));
    const std::vector<sim::TrafficEvent> sent = Csd().OfConnection(m_connection);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(HeaderBytes(sent[0].header),
              HeaderBytes(kCSDP, msg::FourCC("COOK"), msg::FourCC("QUIT"), 0));
    EXPECT_TRUE(m_sim->Violations().empty());
    EXPECT_FALSE(m_socket.IsOpen());
    m_socket.Close();  // a second close sends nothing and does not fail
}

// The raster data after a "PRFD" body follows no framing the simulator reads: this test
// reads the raw stream.
TEST_F(XMLTcpipSocketTest, SendWritesHeaderXmlAndTrailingData) {
    RawServer server;
    m_socket.Connect(u"Ctrl", u"Ctrl", u"127.0.0.1", server.Port(), true);
    const std::unique_ptr<RawPeer> peer = server.Accept();
    ASSERT_NE(peer, nullptr);
    const plat::XmlDocument doc = Doc(u"Request");
    const std::string xml = doc.Serialize();
    m_socket.Send(msg::kServiceBRSQ, 7, msg::kTypePRFD, &doc, "raw-data", 8);
    m_socket.Send(msg::kServiceBRSQ, 8, msg::kTypePRFD, nullptr, "x", 1);

    const std::string expected =
        HeaderBytes(msg::kServiceBRSQ, 7, msg::kTypePRFD, static_cast<int32_t>(xml.size())) + xml +
        "raw-data" + HeaderBytes(msg::kServiceBRSQ, 8, msg::kTypePRFD, 0) + "x";
    std::string got(expected.size(), '\0');
    ASSERT_TRUE(peer->ReadExact(got.data(), got.size()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
}

// The file block is the same whether the kernel copies the file or it is read and sent in
// pieces (an empty file, one byte over a piece, several pieces).
TEST_F(XMLTcpipSocketTest, SendFileWritesTheFileBlock) {
    ConnectSocket();
    const plat::XmlDocument doc = Doc(u"Request");
    const std::string xml = doc.Serialize();
    uint32_t key = 1;
    for (const bool bRefused : {false, true}) {
        for (const size_t size : {size_t{0}, size_t{8193}, size_t{200000}}) {
            SCOPED_TRACE(std::to_string(size) + (bRefused ? " bytes, read and sent" : " bytes"));
            std::string content(size, '\0');
            for (size_t i = 0; i < content.size(); ++i)
                content[i] = static_cast<char>(i % 253);
            const std::string path = m_dir / ("image" + std::to_string(key) + ".tif");
            tavrin_test::WriteTextFile(path, content);
            m_sim->ClearTraffic();
            const bool previous = plat::RefuseSendFileForTesting(bRefused);
            m_socket.SendFile(kCSDP, key, &doc, plat::Utf8ToUtf16(path));
            (void)plat::RefuseSendFileForTesting(previous);
            // The next message follows the file block directly: nothing else went out.
            m_socket.Send(kCSDP, key + 1, kXREQ, nullptr);
            const std::vector<sim::TrafficEvent> sent = Arrived(3);
            ASSERT_EQ(sent.size(), 3u);
            EXPECT_EQ(
                HeaderBytes(sent[0].header) + sent[0].bytes,
                HeaderBytes(kCSDP, key, msg::kTypeXFIL, static_cast<int32_t>(xml.size())) + xml);
            EXPECT_EQ(sent[1].kind, sim::TrafficEvent::Kind::kFileBlock);
            std::string block(8, '\0');
            msg::PutBE32(reinterpret_cast<uint8_t*>(block.data()), 1);
            msg::PutBE32(reinterpret_cast<uint8_t*>(block.data()) + 4, static_cast<uint32_t>(size));
            EXPECT_TRUE(sent[1].bytes == block + content) << sent[1].bytes.size() << " bytes";
            EXPECT_EQ(sent[2].header.key, key + 1);
            key += 2;
        }
    }
}

// A peer that went away while a file is on its way: the send fails (1007) and the process
// lives on (the kernel's copy raises no SIGPIPE).
TEST_F(XMLTcpipSocketTest, SendFileToAClosedPeerFails) {
    RawServer server;
    m_socket.Connect(u"Ctrl", u"Ctrl", u"127.0.0.1", server.Port(), true);
    server.Accept().reset();
    const std::string path = m_dir / "large.bin";
    tavrin_test::WriteTextFile(path, std::string(32u << 20, 'x'));
    for (const bool bRefused : {false, true}) {
        SCOPED_TRACE(bRefused ? "read and sent" : "kernel copy");
        const bool previous = plat::RefuseSendFileForTesting(bRefused);
        try {
            m_socket.SendFile(kCSDP, 1, nullptr, plat::Utf8ToUtf16(path));
            ADD_FAILURE() << "sent";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), ERR_SEND);
        }
        (void)plat::RefuseSendFileForTesting(previous);
        EXPECT_FALSE(m_socket.IsConnected());
    }
}

TEST_F(XMLTcpipSocketTest, SendFileFailsBeforeSendingForMissingAndOversizedFiles) {
    ConnectSocket();
    const std::string oversized = m_dir / "big.bin";
    {
        std::ofstream(oversized).put('x');
        // Sparse: one byte more than the 32-bit size field can carry.
        std::filesystem::resize_file(oversized, 0x100000001ull);
    }
    const std::string missing = m_dir / "missing.bin";
    // A folder opens and has a size; a FIFO without a writer would block a plain open.
    const std::string folder = m_dir / "folder";
    std::filesystem::create_directory(folder);
    const std::string fifo = m_dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string line;
    };
    for (const Case& c :
         {Case{missing, "Failed to open file for sending: " + missing + " GetLastError:2"},
          Case{oversized, oversized}, Case{folder, "Not a regular file, not sent: " + folder},
          Case{fifo, "Not a regular file, not sent: " + fifo}}) {
        SCOPED_TRACE(c.path);
        LogCapture log;
        try {
            m_socket.SendFile(kCSDP, 1, nullptr, plat::Utf8ToUtf16(c.path));
            FAIL();
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), ERR_UNKNOWN_EXCEPTION);
        }
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_TRUE(m_socket.IsConnected());
    }
    // Nothing of the refused files went out: the next message is the first on the stream.
    m_socket.Send(kCSDP, 2, kXREQ, nullptr);
    const std::vector<sim::TrafficEvent> sent = Arrived(1);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].kind, sim::TrafficEvent::Kind::kMessage);
    EXPECT_EQ(sent[0].header.key, 2u);
    EXPECT_EQ(sent[0].header.type, kXREQ);
}

// One received message and what Receive makes of it.
struct ReceiveCase {
    const char* name;
    std::optional<sim::Fault>
        answer;        // how the controller spoils its answer (then it stays silent)
    uint32_t code;     // 0: no exception
    bool document;     // a document is returned
    const char* line;  // a log line that must appear ("" for none)
};

sim::Fault Spoiled(sim::FaultKind kind, int bytes = 7, uint32_t length = 104857601) {
    sim::Fault fault{kind};
    fault.bytes = bytes;
    fault.length = length;
    return fault;
}

// The socket asks for the version check (nKey 5); the controller's answer is "Response"
// with status true, or what a fault rule makes of it.
TEST_F(XMLTcpipSocketTest, ReceiveHandlesEveryKindOfMessage) {
    sim::Fault empty{sim::FaultKind::kReply};
    empty.body = "";
    const ReceiveCase cases[] = {
        {"whole message", std::nullopt, 0, true, ""},
        {"length 0", empty, 0, false, ""},
        {"negative length", Spoiled(sim::FaultKind::kHugeLength, 7, static_cast<uint32_t>(-5)), 0,
         false, ""},
        {"above 100 MiB", Spoiled(sim::FaultKind::kHugeLength), ERR_OUT_OF_MEMORY, false,
         "Packet is too large, 104857601 bytes"},
        {"malformed", Spoiled(sim::FaultKind::kMalformed), ERR_INVALID_FORMAT, false,
         "Failed parsing xml received from server "},
        {"doctype", Spoiled(sim::FaultKind::kDoctype), ERR_INVALID_FORMAT, false,
         "Failed parsing xml received from server "},
        {"partial header", Spoiled(sim::FaultKind::kPartialHeader, 7), ERR_RECEIVE, false,
         "Failed receiving from socket on server "},
        {"stalled body", Spoiled(sim::FaultKind::kPartialBody, 10), ERR_RECEIVE, false,
         "Failed receiving from socket on server "},
        {"nothing", Spoiled(sim::FaultKind::kNoAnswer), 0, false, ""},
    };
    m_socket.SetBodyTimeout(300);
    const plat::XmlDocument request = VersionCheck();
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim->ClearFaults();
        if (c.answer)
            Spoil("", "versionCheck", *c.answer);
        ConnectSocket();
        LogCapture log;
        m_socket.Send(kCSDP, 5, kXREQ, &request);
        // Whatever the controller sends has arrived before the receive starts.
        if (!c.answer || c.answer->kind != sim::FaultKind::kNoAnswer) {
            ASSERT_TRUE(WaitReadable(m_socket.GetHandle()));
        }
        uint32_t service = 0, key = 0, type = 0;
        plat::XmlDocument doc;
        uint32_t code = 0;
        try {
            m_socket.Receive(service, key, type, doc, 300);
        } catch (const CException& e) {
            code = e.Code();
        }
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(static_cast<bool>(doc), c.document);
        if (c.document) {
            EXPECT_EQ(service, kCSDP);
            EXPECT_EQ(key, 5u);
            EXPECT_EQ(type, kXREQ);
            EXPECT_EQ(doc.Root().AttributeOr(u"status", u""), u"true");
        }
        if (*c.line) {
            EXPECT_TRUE(log.Contains(c.line)) << c.line;
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST_F(XMLTcpipSocketTest, HeaderSplitIntoSingleBytesIsReassembled) {
    // The controller sends the header byte by byte, in segments of their own.
    Spoil("", "versionCheck", {sim::FaultKind::kSplitHeader});
    ConnectSocket();
    const plat::XmlDocument request = VersionCheck();
    m_socket.Send(kCSDP, 6, kXREQ, &request);
    uint32_t service = 0, key = 0, type = 0;
    plat::XmlDocument doc;
    m_socket.Receive(service, key, type, doc, 5000);
    ASSERT_TRUE(doc);
    EXPECT_EQ(key, 6u);
    EXPECT_EQ(doc.Root().Name(), u"Response");
}

TEST_F(XMLTcpipSocketTest, TrafficFilesFollowDebugXml) {
    const plat::XmlDocument request = Doc(u"Request", u"r");
    const plat::XmlDocument data = Doc(u"Data", u"d");
    const std::string response = "<Response/>";
    struct Case {
        uint32_t debugXml;
        std::map<std::string, std::string> files;  // name -> content
    };
    const Case cases[] = {
        {0, {}},
        // "PRFD" bodies are copied only from 2 on; received bodies at any non-zero value.
        {1, {{"Message001Sent.xml", request.Serialize()}, {"Message002Received.xml", response}}},
        {2,
         {{"Message001Sent.xml", request.Serialize()},
          {"Message002Sent.xml", data.Serialize()},
          {"Message003Received.xml", response}}},
    };
    // A mirroring controller answers the request with the response text.
    MirrorAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debugXml);
        std::filesystem::remove_all(TrafficRoot());
        CXMLTcpipSocket::SetTrafficCounterForTesting(0);
        SetSetting(u"DebugXml", c.debugXml);
        sim::Fault reply{sim::FaultKind::kReply};
        reply.body = response;
        Spoil("", "any", reply);
        ConnectSocket(u"Ctrl/Proofer");
        m_socket.Send(kCSDP, 1, kXREQ, &request);
        m_socket.Send(kCSDP, 2, msg::kTypePRFD, &data, "bytes", 5);
        uint32_t service = 0, key = 0, type = 0;
        plat::XmlDocument doc;
        m_socket.Receive(service, key, type, doc, 5000);
        ASSERT_TRUE(doc);

        const std::string folder = TrafficRoot() + "/Ctrl/Proofer";
        std::map<std::string, std::string> files;
        if (std::filesystem::exists(folder))
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                files[entry.path().filename()] = tavrin_test::ReadTextFile(entry.path());
        EXPECT_EQ(files, c.files);
        if (c.debugXml == 0) {
            EXPECT_FALSE(std::filesystem::exists(TrafficRoot()));
        }
    }
}

TEST_F(XMLTcpipSocketTest, TrafficFileNumbersWrapAfter1023) {
    SetSetting(u"DebugXml", 1);
    ConnectSocket(u"Ctrl");
    CXMLTcpipSocket::SetTrafficCounterForTesting(1022);
    const std::string folder = TrafficRoot() + "/Ctrl";
    for (const char16_t* id : {u"a", u"b", u"c"}) {
        const plat::XmlDocument doc = Doc(u"Request", id);
        m_socket.Send(kCSDP, 1, kXREQ, &doc);
    }
    EXPECT_NE(tavrin_test::ReadTextFile(folder + "/Message1023Sent.xml").find("id=\"a\""),
              std::string::npos);
    EXPECT_NE(tavrin_test::ReadTextFile(folder + "/Message000Sent.xml").find("id=\"b\""),
              std::string::npos);
    EXPECT_NE(tavrin_test::ReadTextFile(folder + "/Message001Sent.xml").find("id=\"c\""),
              std::string::npos);
}

TEST_F(XMLTcpipSocketTest, TrafficFromHostileNamesStaysBelowTheRoot) {
    SetSetting(u"DebugXml", 1);
    CXMLTcpipSocket::SetTrafficCounterForTesting(0);
    ConnectSocket(u"../../escape/..");
    const plat::XmlDocument doc = Doc(u"Request");
    m_socket.Send(kCSDP, 1, kXREQ, &doc);
    EXPECT_TRUE(std::filesystem::exists(TrafficRoot() + "/_/_/escape/_/Message001Sent.xml"));
    // Nothing beside the root in the data folder, nothing beside the data folder.
    for (const auto& entry : std::filesystem::directory_iterator(DataDir()))
        EXPECT_EQ(entry.path().filename(), "DebugXmlTraffic");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "escape"));
}

}  // namespace
