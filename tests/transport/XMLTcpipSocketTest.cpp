#include "transport/XMLTcpipSocket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "common/TempDir.h"
#include "frame/Exception.h"
#include "platform/Text.h"
#include "transport/TransportFixture.h"
#include "wire/MessageHeader.h"

namespace {

using transport_test::FakePeer;
using transport_test::FakeServer;
using transport_test::HeaderBytes;
using transport_test::LogCapture;
using transport_test::TransportTest;

constexpr uint32_t kCSDP = msg::kServiceCSDP;
constexpr uint32_t kXREQ = msg::kTypeXREQ;

plat::XmlDocument Doc(const char16_t* root, const char16_t* id = u"1") {
    plat::XmlDocument doc = plat::XmlDocument::Create(root);
    doc.Root().SetAttribute(u"id", id);
    return doc;
}

class XMLTcpipSocketTest : public TransportTest {
  protected:
    void ConnectSocket(const std::u16string& subfolder = u"Ctrl") {
        m_socket.Connect(u"Ctrl", subfolder, u"127.0.0.1", m_server.Port(), true);
        m_peer = m_server.Accept();
        ASSERT_NE(m_peer, nullptr);
    }
    std::string Name() const {
        return "\"Ctrl(127.0.0.1:" + std::to_string(m_server.Port()) + ")\"";
    }

    FakeServer m_server;
    CXMLTcpipSocket m_socket{kCSDP, msg::kCloseKeyCOOK, msg::kTypeQUIT, nullptr};
    std::unique_ptr<FakePeer> m_peer;
};

TEST_F(XMLTcpipSocketTest, CloseSendsExactlyTheQuitHeader) {
    ConnectSocket();
    m_socket.Close();
    EXPECT_EQ(m_peer->ReadUntilEof(),
              HeaderBytes(kCSDP, msg::FourCC("COOK"), msg::FourCC("QUIT"), 0));
    EXPECT_FALSE(m_socket.IsOpen());
    m_socket.Close();  // a second close sends nothing and does not fail
}

TEST_F(XMLTcpipSocketTest, SendWritesHeaderXmlAndTrailingData) {
    ConnectSocket();
    const plat::XmlDocument doc = Doc(u"Request");
    const std::string xml = doc.Serialize();
    m_socket.Send(msg::kServiceBRSQ, 7, msg::kTypePRFD, &doc, "raw-data", 8);
    m_socket.Send(msg::kServiceBRSQ, 8, msg::kTypePRFD, nullptr, "x", 1);

    const std::string expected =
        HeaderBytes(msg::kServiceBRSQ, 7, msg::kTypePRFD, static_cast<int32_t>(xml.size())) + xml +
        "raw-data" + HeaderBytes(msg::kServiceBRSQ, 8, msg::kTypePRFD, 0) + "x";
    std::string got(expected.size(), '\0');
    ASSERT_TRUE(m_peer->ReadExact(got.data(), got.size()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
}

TEST_F(XMLTcpipSocketTest, SendFileWritesTheFileBlock) {
    ConnectSocket();
    std::string content(20000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i % 253);
    const std::string path = m_dir / "image.tif";
    tavrin_test::WriteTextFile(path, content);
    const plat::XmlDocument doc = Doc(u"Request");
    const std::string xml = doc.Serialize();

    m_socket.SendFile(kCSDP, 9, &doc, plat::Utf8ToUtf16(path));
    const std::string expected =
        HeaderBytes(kCSDP, 9, msg::kTypeXFIL, static_cast<int32_t>(xml.size())) + xml +
        std::string("\0\0\0\x01", 4) + std::string("\0\0\x4e\x20", 4) + content;
    std::string got(expected.size(), '\0');
    ASSERT_TRUE(m_peer->ReadExact(got.data(), got.size()));
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(m_peer->NothingArrives(50));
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
    struct Case {
        std::string path;
        std::string line;
    };
    for (const Case& c :
         {Case{missing, "Failed to open file for sending: " + missing + " GetLastError:2"},
          Case{oversized, oversized}}) {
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
    auto m = m_peer->ReadMessage();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.key, 2u);
    EXPECT_EQ(m->header.type, kXREQ);
}

TEST_F(XMLTcpipSocketTest, SendFileFailureAfterTheHeaderShutsTheConnectionDown) {
    ConnectSocket();
    // A folder opens and has a size, but cannot be read.
    const std::string folder = m_dir / "folder";
    std::filesystem::create_directory(folder);
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    ASSERT_GT(info.st_size, 0) << "this file system gives folders no size";

    LogCapture log;
    EXPECT_THROW(m_socket.SendFile(kCSDP, 3, nullptr, plat::Utf8ToUtf16(folder)), CException);
    EXPECT_TRUE(log.Contains("ReadFile failed on: " + folder));
    EXPECT_FALSE(m_socket.IsConnected());
    auto rest = m_peer->ReadUntilEof();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->substr(0, 16), HeaderBytes(kCSDP, 3, msg::kTypeXFIL, 0));
    EXPECT_EQ(rest->size(), 24u);  // header and the file block's count and size, then the end
}

// One received message and what Receive makes of it.
struct ReceiveCase {
    const char* name;
    std::string bytes;  // what the peer sends (and then it stays silent)
    uint32_t code;      // 0: no exception
    bool document;      // a document is returned
    const char* line;   // a log line that must appear ("" for none)
};

TEST_F(XMLTcpipSocketTest, ReceiveHandlesEveryKindOfMessage) {
    const std::string body = "<?xml version=\"1.0\"?><Response status=\"true\"/>";
    const std::string header = HeaderBytes(kCSDP, 5, kXREQ, static_cast<int32_t>(body.size()));
    const std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>";
    const ReceiveCase cases[] = {
        {"whole message", header + body, 0, true, ""},
        {"length 0", HeaderBytes(kCSDP, 5, kXREQ, 0), 0, false, ""},
        {"negative length", HeaderBytes(kCSDP, 5, kXREQ, -5) + "junk", 0, false, ""},
        {"above 100 MiB", HeaderBytes(kCSDP, 5, kXREQ, 104857601), ERR_OUT_OF_MEMORY, false,
         "Packet is too large, 104857601 bytes"},
        {"malformed", HeaderBytes(kCSDP, 5, kXREQ, 9) + "<a><b></a", ERR_INVALID_FORMAT, false,
         "Failed parsing xml received from server "},
        {"doctype", HeaderBytes(kCSDP, 5, kXREQ, static_cast<int32_t>(doctype.size())) + doctype,
         ERR_INVALID_FORMAT, false, "Failed parsing xml received from server "},
        {"partial header", header.substr(0, 7), ERR_RECEIVE, false,
         "Failed receiving from socket on server "},
        {"stalled body", header + body.substr(0, 10), ERR_RECEIVE, false,
         "Failed receiving from socket on server "},
        {"nothing", "", 0, false, ""},
    };
    m_socket.SetBodyTimeout(300);
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectSocket();
        LogCapture log;
        m_peer->Write(c.bytes);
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
    ConnectSocket();
    const std::string body = "<Response/>";
    const std::string bytes =
        HeaderBytes(kCSDP, 6, kXREQ, static_cast<int32_t>(body.size())) + body;
    std::thread writer([&] {
        for (char b : bytes) {
            m_peer->Write(std::string_view(&b, 1));
            // Spread the bytes over separate segments; correctness does not hang on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    uint32_t service = 0, key = 0, type = 0;
    plat::XmlDocument doc;
    m_socket.Receive(service, key, type, doc, 5000);
    writer.join();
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.debugXml);
        std::filesystem::remove_all(TrafficRoot());
        CXMLTcpipSocket::SetTrafficCounterForTesting(0);
        SetSetting(u"DebugXml", c.debugXml);
        ConnectSocket(u"Ctrl/Proofer");
        m_socket.Send(kCSDP, 1, kXREQ, &request);
        m_socket.Send(kCSDP, 2, msg::kTypePRFD, &data, "bytes", 5);
        m_peer->Send(kCSDP, 1, kXREQ, response);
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
