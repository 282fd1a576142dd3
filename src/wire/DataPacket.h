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

namespace wire {

inline constexpr size_t kPacketHeaderSize = 16;
inline constexpr uint32_t kDefaultPacketSize = 65536;

// The magic words: the big-endian values of the four characters.
inline constexpr uint32_t kPacketMagicData = 0x49505246;  // "IPRF"
inline constexpr uint32_t kPacketMagicQuit = 0x51554954;  // "QUIT"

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
    const uint32_t words[4] = {header.magic, header.flags, header.fileNumber, header.payloadLength};
    for (size_t w = 0; w < 4; ++w) {
        for (size_t b = 0; b < 4; ++b)
            out[4 * w + b] = static_cast<uint8_t>(words[w] >> (24 - 8 * b));
    }
}

// Reads the header from the first 16 bytes of a packet.
inline PacketHeader ReadPacketHeader(const uint8_t* in) {
    uint32_t words[4] = {};
    for (size_t w = 0; w < 4; ++w) {
        for (size_t b = 0; b < 4; ++b)
            words[w] = (words[w] << 8) | in[4 * w + b];
    }
    return PacketHeader{words[0], words[1], words[2], words[3]};
}

}  // namespace wire
