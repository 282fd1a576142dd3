// A small hand-made protocol-17 proof client for the simulator's tests: request and
// completion documents as a client builds them, IPRF files of test images, data packets, and
// the exchanges of one proof on a proofer's DFE port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SimClient.h"
#include "common/TempDir.h"
#include "wire/DataPacket.h"

namespace simtest {

// A lab for proofs: controller "Alpha" with "Contone" (720 x 360 dpi), "Direct" (the same,
// data on the protocol port), "Halftone" (family Corvane, 2400 dpi) and "Single" (at most
// one proof at a time); every proof prints in 300 ms.
std::string ProofLabText();
inline constexpr char16_t kContoneMedia[] = u"{00000000-0000-0000-0000-000000000001}";
inline constexpr char16_t kHalftoneMedia[] = u"{00000000-0000-0000-0000-000000000002}";

struct ImageGeometry {
    uint32_t width = 240;
    uint32_t height = 160;
    uint32_t planes = 4;
    int32_t bits = 8;
    double xResolution = 720;
    double yResolution = 360;
};
// Rows of plane rows (row r, plane k at (r * planes + k) * plane row bytes) of noise that
// does not compress, so that a file takes several packets.
std::vector<uint8_t> NoiseImage(const ImageGeometry& geometry, uint32_t seed);
// The image as an IPRF file.
std::vector<uint8_t> EncodeIprf(const ImageGeometry& geometry, const std::vector<uint8_t>& image);

struct RequestSpec {
    bool halftone = false;
    size_t files = 1;
    uint32_t pixels = 240;
    uint32_t rasters = 160;
    std::u16string media = kContoneMedia;
    double xResolution = 720;
    double yResolution = 360;
    uint32_t additionalAttempts = 0;
};
// A proof request as a client builds it from a record: profiles, a spot colour library and
// colours, an imposition and a dictionary entry included.
plat::XmlDocument ProofRequestDocument(const RequestSpec& geometry);
plat::XmlDocument CompletionDocument(std::u16string_view guid, size_t separations = 0);
plat::XmlDocument ProofDataDocument(std::u16string_view guid, uint32_t packetSize = 65536);

// The packets a client cuts a file into (the last one with flags 2).
std::vector<std::string> Packets(const std::vector<uint8_t>& file, int32_t number,
                                 uint32_t packetSize = wire::kDefaultPacketSize);
std::string Packet(uint32_t magic, uint32_t flags, uint32_t number, std::string_view payload,
                   uint32_t packetSize = wire::kDefaultPacketSize);
std::string QuitPacket(uint32_t number, uint32_t packetSize = wire::kDefaultPacketSize);

struct Acceptance {
    std::u16string guid;
    std::u16string dataPort;
    bool protocolPort = false;
    std::vector<std::u16string> names;
    std::vector<int32_t> numbers;
};
// Reads an accepting "ProofResponse"; none when the answer is anything else.
std::optional<Acceptance> ReadAcceptance(const Reply& reply);

// One proof on a proofer's DFE port: the protocol connection, and the data connection once
// opened.
class ProofSession {
  public:
    ProofSession(const sim::Simulator& simulator, const std::string& proofer);
    ProofSession(const std::string& address, uint16_t port);
    ~ProofSession();  // says goodbye ("QUIT")
    ProofSession(const ProofSession&) = delete;
    ProofSession& operator=(const ProofSession&) = delete;
    TcpClient& Protocol() { return m_protocol; }

    // Sends the request and returns the answer.
    std::optional<Reply> Request(const plat::XmlDocument& request);
    // Request() that must be accepted; fails the test otherwise.
    Acceptance Accept(const plat::XmlDocument& request);
    void OpenData();
    // Sends bytes on the data connection; false when the connection is gone.
    bool SendData(std::string_view bytes);
    void SendPackets(const std::vector<std::string>& packets);
    void CloseData();
    // The packet as a "PRFD" message.
    void SendProofData(std::string_view packet, uint32_t packetSize = wire::kDefaultPacketSize);
    // Sends the completion request and returns the answer.
    std::optional<Reply> Complete(const plat::XmlDocument& completion, int timeoutMs = 10000);
    // Status and progress of the proof as "PRFS" answers them ("printing/40").
    std::u16string Status(std::u16string_view guid);

    const Acceptance& Accepted() const { return m_accepted; }

  private:
    std::string m_address;
    uint16_t m_port;
    TcpClient m_protocol;
    std::optional<TcpClient> m_data;
    Acceptance m_accepted;
    uint32_t m_key = 1;
};

// The fixture of the proof tests: the proof lab, with the store in a temporary folder.
class ProofTest : public SimTest {
  protected:
    void SetUp() override;
    std::string StoreFile(const std::string& guid, const std::string& name) const;
    bool StoreHas(const std::string& guid, const std::string& name) const;
    sim::ReceivedProof Proof(const std::string& guid) const;
    std::string Summary(const std::string& guid) const;
    // The violations, one per line, for messages.
    std::string ViolationText() const;

    tavrin_test::TempDir m_store;
    bool m_storeOff = false;  // set before SetUp: the simulator keeps nothing
};

}  // namespace simtest
