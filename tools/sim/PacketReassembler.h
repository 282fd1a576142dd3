// Puts a proof's files back together from the data packets a client sends, and checks every
// packet on the way: its size, magic, flags, file number and payload length, that every
// packet but the last of a file carries a full payload, that files come in the order the
// proofer numbered them, and that nothing follows "QUIT".
//
// Framed data (packets with the 16-byte header) is the normal form; a pre-built request's
// data comes in raw blocks of the packet size, which make one stream ended by the close of
// the data connection, or abandoned by a block that starts with a "QUIT" header.
//
// No networking here: the caller hands over each block as it arrived. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "wire/DataPacket.h"

namespace sim {

struct ReassemblyPlan {
    uint32_t packetSize = wire::kDefaultPacketSize;
    // The numbers the proofer assigned, in the order the files are sent. Empty: one file,
    // number 0.
    std::vector<int32_t> fileNumbers;
    // Raw blocks are expected (a pre-built request); `rawReason` says why, for the message
    // given when the data comes framed after all.
    bool raw = false;
    std::string rawReason;
};

class PacketReassembler {
  public:
    // Receives each file once its last packet (or, for raw data, the end of the stream) has
    // come: its index in the plan and its bytes.
    using FileHandler = std::function<void(size_t index, std::vector<uint8_t>&& bytes)>;
    // Receives the payload of each framed packet as it comes (its file's index and bytes,
    // valid during the call). With it, a file's bytes are kept for the file handler only
    // when `keepFramedFiles` says so (raw data is always kept: it ends only with the stream).
    using PayloadHandler = std::function<void(size_t index, const uint8_t* data, size_t size)>;

    enum class State {
        kReceiving,
        kComplete,  // the last packet of the last file (raw: the end of the stream)
        kQuit,      // the client abandoned the proof
        kBroken,    // the stream ended without either
    };

    PacketReassembler(ReassemblyPlan plan, FileHandler onFile);
    PacketReassembler(ReassemblyPlan plan, FileHandler onFile, PayloadHandler onPayload,
                      bool keepFramedFiles);

    // One packet (or raw block) as it arrived; normally exactly the packet size.
    void Feed(const uint8_t* data, size_t size);
    // The stream ended (the data connection closed).
    void End();

    State GetState() const { return m_state; }
    bool Raw() const { return m_plan.raw; }
    size_t FileCount() const { return m_numbers.size(); }
    size_t FilesComplete() const { return m_current; }
    uint64_t Packets() const { return m_packets; }
    uint64_t PayloadBytes() const { return m_payloadBytes; }
    // What was found wrong since the last call.
    std::vector<std::string> TakeViolations();

  private:
    void FeedFramed(const uint8_t* data, size_t size);
    void FeedRaw(const uint8_t* data, size_t size);
    void Quit(const wire::PacketHeader& header);
    void FinishFile();
    void Deliver(size_t index);
    bool KnownNumber(uint32_t number) const;
    void Violate(std::string text) { m_violations.push_back(std::move(text)); }

    ReassemblyPlan m_plan;
    std::vector<int32_t> m_numbers;
    FileHandler m_onFile;
    PayloadHandler m_onPayload;
    bool m_keepFramedFiles = true;
    State m_state = State::kReceiving;
    size_t m_current = 0;
    std::vector<uint8_t> m_file;
    uint64_t m_packets = 0;
    uint64_t m_dataPackets = 0;  // "IPRF" packets taken into a file
    uint64_t m_payloadBytes = 0;
    std::vector<std::string> m_violations;
};

std::string StateName(PacketReassembler::State state);

}  // namespace sim
