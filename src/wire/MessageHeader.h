// The 16-byte header that starts every message on an XML connection, and four-character
// codes. Shared by the client connections and the proofer simulator.
//
// Four big-endian 32-bit words: service code, nKey, message type, body length (signed).
// A four-character code travels as the big-endian value of its four ASCII characters.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace msg {

constexpr uint32_t FourCC(const char (&code)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

// The four characters of a code ("CSDP"); bytes outside printable ASCII are kept as they are.
inline std::string FourCCText(uint32_t code) {
    return std::string{static_cast<char>(code >> 24), static_cast<char>((code >> 16) & 0xFF),
                       static_cast<char>((code >> 8) & 0xFF), static_cast<char>(code & 0xFF)};
}

// Service codes.
inline constexpr uint32_t kServiceCSDP = FourCC("CSDP");
inline constexpr uint32_t kServiceBRSQ = FourCC("BRSQ");
inline constexpr uint32_t kServiceUSER = FourCC("USER");

// Message types.
inline constexpr uint32_t kTypeXREQ = FourCC("XREQ");
inline constexpr uint32_t kTypePCAP = FourCC("PCAP");
inline constexpr uint32_t kTypePRFS = FourCC("PRFS");
inline constexpr uint32_t kTypePRF = FourCC("PRF ");
inline constexpr uint32_t kTypePRFC = FourCC("PRFC");
inline constexpr uint32_t kTypePRFD = FourCC("PRFD");
inline constexpr uint32_t kTypeXFIL = FourCC("XFIL");
inline constexpr uint32_t kTypeQUIT = FourCC("QUIT");
// nKey of the goodbye message.
inline constexpr uint32_t kCloseKeyCOOK = FourCC("COOK");

// Data packet markers (raster data channel).
inline constexpr uint32_t kPacketIPRF = FourCC("IPRF");

inline constexpr size_t kHeaderSize = 16;

struct MessageHeader {
    uint32_t service = 0;
    uint32_t key = 0;
    uint32_t type = 0;
    int32_t length = 0;
};

inline void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint32_t GetBE32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void PutBE16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline uint16_t GetBE16(const uint8_t* p) {
    return static_cast<uint16_t>((static_cast<uint16_t>(p[0]) << 8) | p[1]);
}

inline std::array<uint8_t, kHeaderSize> EncodeHeader(const MessageHeader& h) {
    std::array<uint8_t, kHeaderSize> out{};
    PutBE32(out.data(), h.service);
    PutBE32(out.data() + 4, h.key);
    PutBE32(out.data() + 8, h.type);
    PutBE32(out.data() + 12, static_cast<uint32_t>(h.length));
    return out;
}

inline MessageHeader DecodeHeader(const uint8_t* p) {
    MessageHeader h;
    h.service = GetBE32(p);
    h.key = GetBE32(p + 4);
    h.type = GetBE32(p + 8);
    h.length = static_cast<int32_t>(GetBE32(p + 12));
    return h;
}

}  // namespace msg
