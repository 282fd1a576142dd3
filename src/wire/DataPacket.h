// The data packet that carries a proof's raster files to a proofer, shared by the proof jobs
// and the proofer simulator.
//
// Every packet has the job's packet size (65536 bytes unless a pre-built request names
// another). A framed packet starts with four big-endian 32-bit words:
//
//   offset 0   magic           "IPRF" for data, "QUIT" for the packet that abandons the proof
//   offset 4   flags           2 in the last packet of a file, else 0
//   offset 8   file number     the number the proofer assigned to the file
//   offset 12  payload length  payload bytes after the header, at most packet size - 16
//
// then the payload; the rest of the packet is filler. The payloads of one file, in order,
// are the file. A pre-built request's data travels in raw blocks of the packet size without
// a header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/MessageHeader.h"

namespace wire {

inline constexpr size_t kPacketHeaderSize = 16;
inline constexpr uint32_t kDefaultPacketSize = 65536;

// The magic words: the big-endian values of the four characters.
inline constexpr uint32_t kPacketMagicData = msg::kPacketIPRF;  // "IPRF"
inline constexpr uint32_t kPacketMagicQuit = msg::kTypeQUIT;    // "QUIT"

inline constexpr uint32_t kPacketFlagLastOfFile = 2;

struct PacketHeader {
    uint32_t magic = kPacketMagicData;
    uint32_t flags = 0;
    uint32_t fileNumber = 0;
    uint32_t payloadLength = 0;
};

// The most payload a packet of this size carries (0 for packets no larger than the header).
constexpr uint32_t MaxPayload(uint32_t packetSize) {
    return packetSize > kPacketHeaderSize ? packetSize - static_cast<uint32_t>(kPacketHeaderSize)
                                          : 0;
}

// Writes the header into the first 16 bytes of a packet.
inline void WritePacketHeader(uint8_t* out, const PacketHeader& header) {
    msg::PutBE32(out, header.magic);
    msg::PutBE32(out + 4, header.flags);
    msg::PutBE32(out + 8, header.fileNumber);
    msg::PutBE32(out + 12, header.payloadLength);
}

// Reads the header from the first 16 bytes of a packet.
inline PacketHeader ReadPacketHeader(const uint8_t* in) {
    return PacketHeader{msg::GetBE32(in), msg::GetBE32(in + 4), msg::GetBE32(in + 8),
                        msg::GetBE32(in + 12)};
}

}  // namespace wire
