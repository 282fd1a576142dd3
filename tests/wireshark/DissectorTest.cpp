// The Wireshark dissector (tools/wireshark/tavrin.lua) read by tshark: traffic against the
// simulator's built-in lab and hand-made data streams are captured on the loopback interface
// of the test's private network, then tshark names the fields.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuiltInLab.h"
#include "ProtocolIds.h"
#include "cli/ChildProcess.h"
#include "common/Programs.h"
#include "common/TempDir.h"
#include "raster/Iprf.h"
#include "sim/ProofClient.h"
#include "sim/SimClient.h"
#include "wire/DataPacket.h"
#include "wire/DiscoveryRecord.h"
#include "wire/MessageHeader.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Gives an empty string when the file cannot be opened, so a caller that polls for a file not yet
// written simply finds nothing in it.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        parts.push_back(part);
    // std::getline yields no last part after a closing separator. Without this, a row whose last
    // field is empty would be one column short: "a|" must give "a" and "". An empty text still
    // gives no parts.
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

// A listening TCP socket on 127.0.0.1 whose accepted connection is read to its end on a
// thread of its own.
class Drain {
  public:
    // No port is set in the address, so the kernel picks a free one and getsockname tells which.
    // The reader starts last, when the listener is ready for its accept.
    Drain() : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(m_listener.get(), 1) != 0 ||
            ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("no listening socket");
        m_port = ntohs(address.sin_port);
        m_reader = std::thread([this] {
            sim::UniqueFd peer(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            char buffer[65536];
            // A failed accept leaves a negative descriptor and ends the thread at once. Otherwise
            // the loop runs until the peer closes or the connection fails.
            while (peer.get() >= 0 && ::recv(peer.get(), buffer, sizeof(buffer), 0) > 0)
                continue;  // only the end of the stream matters
        });
    }
    // Waits for the reader, which waits for a connection and then for its end. A client must
    // therefore connect, and be closed before this runs: declare the Sender after the Drain, so
    // that it is destroyed first.
    ~Drain() { m_reader.join(); }
    uint16_t Port() const { return m_port; }

  private:
    sim::UniqueFd m_listener;
    uint16_t m_port = 0;
    std::thread m_reader;
};

// A connected client socket that writes everything it is given.
class Sender {
  public:
    // The kernel completes the connection as soon as the other side listens, so this need not wait
    // for the Drain's thread to reach accept.
    explicit Sender(uint16_t port) : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("cannot connect");
    }
    void Write(const std::vector<uint8_t>& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // send may take only a part, so the rest is offered again from `done`. MSG_NOSIGNAL
            // turns a closed connection into an error return, where SIGPIPE would end the whole
            // test program.
            const ssize_t n =
                ::send(m_fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("send failed");
            done += static_cast<size_t>(n);
        }
    }

  private:
    sim::UniqueFd m_fd;
};

// An IPRF file from the library's encoder: random (incompressible) rows.
std::vector<uint8_t> EncodeIprf(uint32_t width, uint32_t height, int32_t bits, uint32_t planes) {
    CIprf encoder(width, height, bits, planes, 720.0, 360.0, ECompressionEngine::Zlib);
    // Rounded up to whole bytes: 512 pixels of 8 bits take 512 bytes, 64 pixels of 1 bit take (64
    // + 7) / 8 = 8.
    const uint32_t planeBytes = (width * static_cast<uint32_t>(bits) + 7) / 8;
    std::vector<uint8_t> pixels(static_cast<size_t>(planeBytes) * planes * height);
    // A fixed seed gives the same pixels in each run, and with them a file of the same size.
    std::mt19937 random(7);
    std::generate(pixels.begin(), pixels.end(), [&] { return static_cast<uint8_t>(random()); });
    const ImageData band{pixels.data(), width, height, planeBytes * planes, planeBytes};
    const uint8_t* bytes = nullptr;
    size_t count = 0;
    if (!encoder.Encode(band, bytes, count))
        throw std::runtime_error("encoding failed");
    // Copied out here, because the encoder that set the pointer ends with this function.
    return std::vector<uint8_t>(bytes, bytes + count);
}

// The file cut into framed packets of `packetSize` bytes, the last one flagged.
std::vector<std::vector<uint8_t>> Packets(const std::vector<uint8_t>& file, uint32_t fileNumber,
                                          uint32_t packetSize) {
    std::vector<std::vector<uint8_t>> packets;
    // What is left of a packet for file bytes; the header takes up some of `packetSize`.
    const uint32_t room = wire::MaxPayload(packetSize);
    for (size_t offset = 0; offset < file.size();) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, file.size() - offset));
        // Full size even when the payload is short: the unused end stays zero, and the payload
        // length in the header tells where the file bytes stop.
        std::vector<uint8_t> packet(packetSize, 0);
        // True for one packet, the one that reaches the end. A file that fills its packets exactly
        // has the flag on the last full one, with no empty packet after it; an empty file gives no
        // packets and so no flag.
        const bool last = offset + n == file.size();
        wire::WritePacketHeader(
            packet.data(),
            {wire::kPacketMagicData, last ? wire::kPacketFlagLastOfFile : 0u, fileNumber, n});
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), n,
                    packet.begin() + wire::kPacketHeaderSize);
        packets.push_back(std::move(packet));
        offset += n;
    }
    return packets;
}

std::vector<uint8_t> Message(uint32_t service, uint32_t key, uint32_t type, const std::string& body,
                             const std::vector<uint8_t>& trailing) {
    // The length in the header is that of the body alone. `trailing` follows uncounted, so a
    // reader has to learn its size elsewhere: for the proof data below, from the packetSize
    // attribute in the body.
    const auto head = msg::EncodeHeader({service, key, type, static_cast<int32_t>(body.size())});
    std::vector<uint8_t> bytes(head.size() + body.size() + trailing.size());
    std::memcpy(bytes.data(), head.data(), head.size());
    std::memcpy(bytes.data() + head.size(), body.data(), body.size());
    std::memcpy(bytes.data() + head.size() + body.size(), trailing.data(), trailing.size());
    return bytes;
}

// Captures on the loopback interface and reads the capture with tshark and the dissector;
// skipped when either program is missing.
template <class Base>
class CaptureFixture : public Base {
  protected:
    void SetUp() override {
        Base::SetUp();
        // A fatal failure in the base's SetUp only returns from that function; without this check
        // the set-up would go on over it.
        if (this->HasFatalFailure())
            return;
        m_tshark = tavrin_test::FindProgram("tshark");
        m_tcpdump = tavrin_test::FindProgram("tcpdump");
        if (m_tshark.empty() || m_tcpdump.empty())
            GTEST_SKIP() << "the dissector test needs tshark and tcpdump (scripts/install-deps "
                            "installs both); not found: "
                         << (m_tshark.empty() ? "tshark " : "")
                         << (m_tcpdump.empty() ? "tcpdump" : "");
    }

    void StartCapture() {
        // `exec` puts tcpdump in the shell's place, so the later SIGINT reaches tcpdump itself.
        // Its messages go to stderr and are joined to stdout for the wait below. -U writes each
        // packet to the file as it is captured, which FinishCapture's polling needs, and -s 0 asks
        // for whole packets.
        const std::string command = "exec '" + m_tcpdump +
                                    "' -i lo -n -U --immediate-mode -s 0 -Z root -w '" + Capture() +
                                    "' 2>&1";
        m_capture = std::make_unique<clitest::ChildProcess>(
            "/bin/sh", std::vector<std::string>{"-c", command});
        ASSERT_TRUE(m_capture->Started());
        // Traffic sent before tcpdump listens would be missing from the capture, so the test must
        // not go on earlier.
        ASSERT_TRUE(m_capture->AwaitLine(
            [](const std::string& line) { return line.find("listening on") != std::string::npos; },
            std::chrono::seconds(20)))
            << m_capture->Out();
    }

    // Sends a marker datagram, waits until the capture file holds it, then ends tcpdump.
    void FinishCapture() {
        // Sent after the test's own traffic: once the marker is in the file, what was captured
        // before it is there too. The process number sets it apart from another run's marker.
        // Nobody has to receive the datagram, as it is captured on its way.
        const std::string marker = "end of capture " + std::to_string(::getpid());
        simtest::UdpSocket socket("127.0.0.1", 0);
        socket.SendTo("127.0.0.1", 9, marker);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (ReadAll(Capture()).find(marker) == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the capture missed its end";
            // Used as a pause: any line from tcpdump, or 50 ms, ends it and the file is read
            // again.
            m_capture->AwaitLine([](const std::string&) { return true; },
                                 std::chrono::milliseconds(50));
        }
        // tcpdump closes its file properly on SIGINT and exits with 0, which is checked below.
        m_capture->Signal(SIGINT);
        const clitest::Finished done = m_capture->Wait(std::chrono::seconds(20));
        ASSERT_EQ(done.exitCode, 0) << done.out << done.err;
    }

    // The named fields of every frame that passes `filter`, one row per frame; several
    // occurrences of a field in a frame are joined with ",".
    Rows Fields(const std::string& filter, const std::vector<std::string>& fields) {
        // The filter names a protocol or field, so other frames, such as the marker datagram, give
        // no row. "|" parts the columns because "," already joins repeated fields; a value holding
        // "|" would be split wrongly.
        std::vector<std::string> args = {
            "-n",
            "-X",
            "lua_script:" + std::string(TAVRIN_TEST_SOURCE_DIR) + "/tools/wireshark/tavrin.lua",
            "-r",
            Capture(),
            "-Y",
            filter,
            "-T",
            "fields",
            "-E",
            "separator=|",
            "-E",
            "occurrence=a",
            "-E",
            "aggregator=,"};
        for (const auto& field : fields) {
            args.push_back("-e");
            args.push_back(field);
        }
        clitest::ChildProcess tshark(m_tshark, args);
        const clitest::Finished done = tshark.Wait(std::chrono::seconds(60));
        EXPECT_EQ(done.exitCode, 0) << done.err;
        // An error in the script is reported on stderr and need not change tshark's exit code, so
        // the text is searched as well.
        EXPECT_EQ(done.err.find("Lua"), std::string::npos) << done.err;
        Rows rows;
        // The closing newline leaves an empty last part, which is dropped here. A frame whose only
        // requested field is empty is dropped likewise, so ask for a field the frame is sure to
        // have when counting frames.
        for (const auto& line : Split(done.out, '\n'))
            if (!line.empty())
                rows.push_back(Split(line, '|'));
        return rows;
    }

    std::string Capture() const { return m_folder / "capture.pcap"; }

    std::string m_tshark;
    std::string m_tcpdump;
    // Declared before m_capture and so destroyed after it: the process object is gone before the
    // folder that holds its output.
    tavrin_test::TempDir m_folder;
    std::unique_ptr<clitest::ChildProcess> m_capture;
};

using DissectorTest = CaptureFixture<simtest::SimTest>;
using ProofCaptureTest = CaptureFixture<simtest::ProofTest>;

TEST_F(DissectorTest, NamesEveryFieldOfDiscoveryRecords) {
    StartSim(std::string(sim::BuiltInLabText()));
    ASSERT_NO_FATAL_FAILURE(StartCapture());
    simtest::UdpSocket client("127.0.0.1", 0);
    const disc::DiscoveryRecord request = disc::DiscoveryRecord::MakeRequest(true, client.Port());
    client.SendTo("127.0.0.1", disc::kControllerPort, simtest::Bytes(request));
    // Waits for the answer, so that both datagrams have passed the interface before the capture is
    // ended.
    ASSERT_TRUE(client.Receive());
    ASSERT_NO_FATAL_FAILURE(FinishCapture());

    const Rows requests =
        Fields("tavrin_disc.kind == \"request\"",
               {"tavrin_disc.code", "tavrin_disc.request_one", "tavrin_disc.request_kind",
                "tavrin_disc.reply_port", "tavrin_disc.tail_zero"});
    ASSERT_EQ(requests.size(), 1u);
    // The reply port is the client's own, chosen at run time, so the field is checked against a
    // value that changes from run to run.
    EXPECT_EQ(requests[0],
              (std::vector<std::string>{"1111", "1", "1000", std::to_string(client.Port()), "1"}));

    // The simulator's own record gives the expected text, address, sequence number and table flag,
    // so these need not be repeated here.
    const disc::DiscoveryRecord lab = m_sim->Record("Sim Lab 17");
    const Rows responses =
        Fields("tavrin_disc.kind == \"response\"",
               {"tavrin_disc.code", "tavrin_disc.text", "tavrin_disc.friendly_name",
                "tavrin_disc.mac_address", "tavrin_disc.csd_port", "tavrin_disc.seq",
                "tavrin_disc.unicast", "tavrin_disc.table_flag", "tavrin_disc.proofer_count",
                "tavrin_disc.proofer.name", "tavrin_disc.proofer.dfe_port",
                "tavrin_disc.proofer.ui_port", "tavrin_disc.proofer.valid", "_ws.col.Info"});
    ASSERT_EQ(responses.size(), 1u);
    // Each proofer adds one occurrence to its fields, joined in table order: "30208,30210" are the
    // first ports of Contone and Halftone, "30209,30211" the second ones.
    EXPECT_EQ(responses[0],
              (std::vector<std::string>{
                  "0000", lab.text(), "Sim Lab 17", lab.macAddress(), "30202",
                  std::to_string(lab.seq()), "1", std::to_string(lab.tableFlag()), "2",
                  "Contone,Halftone", "30208,30210", "30209,30211", "1,1",
                  "Discovery response \"Sim Lab 17\" Seq# 1 (unicast), 2 proofers: Contone, "
                  "Halftone"}));
}

TEST_F(DissectorTest, NamesTheMessageHeaderAndHandsTheBodyToTheXmlDissector) {
    StartSim(std::string(sim::BuiltInLabText()));
    ASSERT_NO_FATAL_FAILURE(StartCapture());
    {
        // The first connection has its request, answer and goodbye behind it before the second is
        // opened, which fixes the order of the six rows below.
        simtest::TcpClient csd = Csd("Sim Lab 17");
        csd.Send(msg::kServiceCSDP, 41, msg::kTypeXREQ,
                 simtest::VersionCheck(sim::kCsdProtocolGuid));
        ASSERT_TRUE(csd.Receive());
        csd.Quit(msg::kServiceCSDP);
        simtest::TcpClient dfe = Dfe("Contone", "Sim Lab 17");
        dfe.Send(msg::kServiceBRSQ, 42, msg::kTypePCAP,
                 simtest::CapabilitiesRequest(sim::kNewerProtocolGuid));
        ASSERT_TRUE(dfe.Receive());
        dfe.Quit(msg::kServiceBRSQ);
    }
    ASSERT_NO_FATAL_FAILURE(FinishCapture());

    const Rows rows =
        Fields("tavrin", {"tavrin.service", "tavrin.key", "tavrin.key_text", "tavrin.type",
                          "tavrin.direction", "tavrin.root", "xml.tag"});
    // Two connections with three messages each. Checked fatally, as the rows are then taken by
    // index.
    ASSERT_EQ(rows.size(), 6u);
    const auto row = [&](size_t i) {
        // Leaves out the seventh column: xml.tag holds the tags of a whole body in one string and
        // is searched separately below.
        return std::vector<std::string>(rows[i].begin(), rows[i].begin() + 6);
    };
    EXPECT_EQ(row(0), (std::vector<std::string>{"CSDP", "41", "", "XREQ", "request", "Request"}));
    EXPECT_EQ(row(1), (std::vector<std::string>{"CSDP", "41", "", "XREQ", "response", "Response"}));
    // The goodbye carries a key that also reads as four letters, so key_text is filled here and
    // empty for the plain numbers 41 and 42. It has no body, hence no root element.
    EXPECT_EQ(row(2), (std::vector<std::string>{"CSDP", std::to_string(msg::kCloseKeyCOOK), "COOK",
                                                "QUIT", "goodbye", ""}));
    EXPECT_EQ(row(3), (std::vector<std::string>{"BRSQ", "42", "", "PCAP", "request",
                                                "ProoferCapabilitiesRequest"}));
    EXPECT_EQ(row(4), (std::vector<std::string>{"BRSQ", "42", "", "PCAP", "response",
                                                "ProoferCapabilitiesResponse"}));
    EXPECT_EQ(row(5)[3], "QUIT");
    // The XML dissector took the bodies apart.
    EXPECT_NE(rows[0][6].find("<Request"), std::string::npos) << rows[0][6];
    EXPECT_NE(rows[4][6].find("<MediaConfiguration"), std::string::npos) << rows[4][6];
    // The length field is the body's length.
    const Rows lengths = Fields("tavrin.type == \"QUIT\"", {"tavrin.length"});
    // One goodbye per connection, both without a body.
    EXPECT_EQ(lengths, (Rows{{"0"}, {"0"}}));
}

TEST_F(DissectorTest, ReassemblesTheFilesOfDataPacketsAndNamesTheIprfFields) {
    const std::vector<uint8_t> contone = EncodeIprf(512, 100, 8, 4);
    const std::vector<uint8_t> halftone = EncodeIprf(64, 4, 1, 1);
    const uint32_t smallPacket = 4096;
    // These two bounds keep the files to their roles: the contone file must need a fourth packet,
    // the halftone file must fit into one. The raw contone pixels are 512 * 4 * 100 = 204800
    // bytes, and random bytes do not shrink.
    ASSERT_GT(contone.size(), 3u * wire::MaxPayload(wire::kDefaultPacketSize));
    ASSERT_LT(halftone.size(), wire::MaxPayload(smallPacket));

    ASSERT_NO_FATAL_FAILURE(StartCapture());
    {
        // A data port: the contone file as file 5 in packets of the default size.
        Drain dataPort;
        // Destroyed before the Drain at the end of the block; that closes the connection and lets
        // the Drain's reader finish.
        Sender data(dataPort.Port());
        for (const auto& packet : Packets(contone, 5, wire::kDefaultPacketSize))
            data.Write(packet);
    }
    {
        // The protocol port: "PRFD" messages naming a smaller packet size carry the halftone
        // file as file 9, then the packet that abandons the proof.
        Drain protocolPort;
        Sender proofer(protocolPort.Port());
        // The packetSize here must be the size the packets are really cut to: the message header
        // does not count them, so this attribute is what tells where a message ends.
        const std::string proofData =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProofData jobGuid=\"{5B0A7C11-2E4D-"
            "4C8A-9F10-3A1B2C3D4E05}\" packetSize=\"" +
            std::to_string(smallPacket) + "\"/>\n";
        uint32_t key = 1;
        for (const auto& packet : Packets(halftone, 9, smallPacket))
            proofer.Write(Message(msg::kServiceBRSQ, key++, msg::kTypePRFD, proofData, packet));
        // A whole packet as well, zero but for its header, because the body announces the same
        // size for it. It names file 9 and has no payload.
        std::vector<uint8_t> quit(smallPacket, 0);
        wire::WritePacketHeader(quit.data(), {wire::kPacketMagicQuit, 0, 9, 0});
        proofer.Write(Message(msg::kServiceBRSQ, key++, msg::kTypePRFD, proofData, quit));
    }
    ASSERT_NO_FATAL_FAILURE(FinishCapture());

    const Rows packets =
        Fields("tavrin_data", {"tavrin_data.magic", "tavrin_data.flags", "tavrin_data.file",
                               "tavrin_data.payload_length", "tavrin_data.file_packets"});
    // Three packets are full, so the fourth carries the file's size less three times this.
    const uint32_t room = wire::MaxPayload(wire::kDefaultPacketSize);
    const size_t tail = contone.size() - 3 * room;
    // The last column counts the packets of a file so far and starts again with file 9. Flag 2
    // stands on the last packet of each file; the abandoning packet has neither flag nor count.
    EXPECT_EQ(packets, (Rows{{"IPRF", "0x00000000", "5", std::to_string(room), "1"},
                             {"IPRF", "0x00000000", "5", std::to_string(room), "2"},
                             {"IPRF", "0x00000000", "5", std::to_string(room), "3"},
                             {"IPRF", "0x00000002", "5", std::to_string(tail), "4"},
                             {"IPRF", "0x00000002", "9", std::to_string(halftone.size()), "1"},
                             {"QUIT", "0x00000000", "9", "0", ""}}));

    const Rows files = Fields(
        "tavrin_iprf", {"tavrin_iprf.size", "tavrin_iprf.height", "tavrin_iprf.width",
                        "tavrin_iprf.v", "tavrin_iprf.y_resolution", "tavrin_iprf.x_resolution",
                        "tavrin_iprf.u", "tavrin_iprf.compression", "tavrin_iprf.contone",
                        "tavrin_iprf.color_space", "tavrin_iprf.rows", "tavrin_iprf.plane_records",
                        "tavrin_iprf.end_mark", "tavrin_iprf.plane"});
    ASSERT_EQ(files.size(), 2u);
    // All columns but the last, which holds a letter for each of the 100 * 4 = 400 plane records
    // and is checked only at its start.
    std::vector<std::string> contoneRow(files[0].begin(), files[0].end() - 1);
    EXPECT_EQ(contoneRow, (std::vector<std::string>{std::to_string(contone.size()), "100", "512",
                                                    "4", "360.000000", "720.000000", "0", "2", "1",
                                                    "CMYK", "100", "400", "1"}));
    EXPECT_EQ(files[0].back().substr(0, 8), "C,M,Y,K,");
    // The encoder was asked for zlib here too, yet a 1-bit file comes out with compression 1. It
    // also has no 'v' and no contone field, so those columns are empty, and its 4 rows of one
    // plane give 4 records.
    EXPECT_EQ(files[1], (std::vector<std::string>{std::to_string(halftone.size()), "4", "64", "",
                                                  "360.000000", "720.000000", "0", "1", "", "S",
                                                  "4", "4", "1", "S,S,S,S"}));
    // frame.number exists in each frame, so a malformed file could not slip through as an empty
    // line.
    EXPECT_TRUE(Fields("tavrin_iprf.malformed", {"frame.number"}).empty());
}

TEST_F(ProofCaptureTest, FollowsAProofFromItsRequestToItsCompletion) {
    const simtest::ImageGeometry geometry;
    const std::vector<uint8_t> file =
        simtest::EncodeIprf(geometry, simtest::NoiseImage(geometry, 5));
    ASSERT_NO_FATAL_FAILURE(StartCapture());
    int32_t number = 0;
    {
        // The session lives only in this block, so it is over before the capture is ended, and its
        // goodbye is among the messages expected below.
        simtest::ProofSession session(*m_sim, "Contone");
        const simtest::Acceptance accepted = session.Accept(simtest::ProofRequestDocument({}));
        // The number the simulator gave out for the file. The packets must carry it, and it is
        // kept outside the block for the checks on the capture.
        number = accepted.numbers.at(0);
        session.OpenData();
        session.SendPackets(simtest::Packets(file, number));
        session.CloseData();
        ASSERT_TRUE(session.Complete(simtest::CompletionDocument(accepted.guid)));
    }
    ASSERT_NO_FATAL_FAILURE(FinishCapture());

    const Rows messages =
        Fields("tavrin", {"tavrin.service", "tavrin.type", "tavrin.direction", "tavrin.root"});
    // A message type has four characters, so "PRF " keeps its blank and differs from "PRFC".
    EXPECT_EQ(messages, (Rows{{"BRSQ", "PRF ", "request", "ProofRequest"},
                              {"BRSQ", "PRF ", "response", "ProofResponse"},
                              {"BRSQ", "PRFC", "request", "ProofCompletedRequest"},
                              {"BRSQ", "PRFC", "response", "ProofCompletedResponse"},
                              {"BRSQ", "QUIT", "goodbye", ""}}));
    // The data port is the proofer's choice: the heuristic finds it.
    const Rows packets = Fields("tavrin_data", {"tavrin_data.file", "tavrin_data.flags.last"});
    // Cutting the file again with the same number gives the count of packets sent; the count is
    // checked first, as back() needs at least one row.
    ASSERT_EQ(packets.size(), simtest::Packets(file, number).size());
    EXPECT_EQ(packets.back(), (std::vector<std::string>{std::to_string(number), "1"}));
    // 160 rows of four planes make 640 plane records, found in the file put together again from
    // its packets.
    EXPECT_EQ(Fields("tavrin_iprf", {"tavrin_iprf.size", "tavrin_iprf.width", "tavrin_iprf.height",
                                     "tavrin_iprf.rows", "tavrin_iprf.plane_records"}),
              (Rows{{std::to_string(file.size()), "240", "160", "160", "640"}}));
}

}  // namespace
