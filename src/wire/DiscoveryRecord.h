// The 512-byte discovery record, in both directions (request and response), with an accessor
// for every field. Shared by the client's discovery and the proofer simulator.
//
// Integers are big-endian. The proofer table is the three pieces at offsets 74 (106 bytes),
// 244 (128 bytes) and 408 (18 bytes) joined in that order: 252 bytes, at most 7 entries of
// 36 bytes (DFE port, UI port, 32-byte UTF-8 name).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "wire/MessageHeader.h"

namespace disc {

inline constexpr size_t kRecordSize = 512;
inline constexpr const char* kMulticastGroup = "235.100.100.100";
inline constexpr uint16_t kGroupPort = 30213;
inline constexpr uint16_t kControllerPort = 30214;
inline constexpr int kTimeToLive = 31;

inline constexpr uint32_t kCodeRequest = msg::FourCC("1111");
inline constexpr uint32_t kCodeResponse = msg::FourCC("0000");
inline constexpr uint32_t kCodeAnnouncement = msg::FourCC("2222");

inline constexpr size_t kOffCode = 0;
inline constexpr size_t kOffRequestOne = 4;
inline constexpr size_t kOffRequestKind = 8;  // 0 multicast, 1000 unicast
inline constexpr size_t kOffReplyPort = 12;
inline constexpr size_t kOffText = 4;
inline constexpr size_t kLenText = 16;
inline constexpr size_t kOffTable1 = 74;
inline constexpr size_t kLenTable1 = 106;
inline constexpr size_t kOffFriendlyName = 180;
inline constexpr size_t kLenFriendlyName = 64;
inline constexpr size_t kOffTable2 = 244;
inline constexpr size_t kLenTable2 = 128;
inline constexpr size_t kOffMacAddress = 372;
inline constexpr size_t kLenMacAddress = 20;
inline constexpr size_t kOffTable3 = 408;
inline constexpr size_t kLenTable3 = 18;
inline constexpr size_t kOffCsdPort = 460;
inline constexpr size_t kOffSeq = 506;
inline constexpr size_t kOffUnicastFlag = 507;
inline constexpr size_t kOffTableFlag = 509;
inline constexpr size_t kOffProoferCount = 511;

inline constexpr size_t kTableSize = kLenTable1 + kLenTable2 + kLenTable3;  // 252
inline constexpr size_t kEntrySize = 36;
inline constexpr size_t kMaxEntries = 7;
inline constexpr size_t kLenProoferName = 32;

inline constexpr uint32_t kRequestMulticast = 0;
inline constexpr uint32_t kRequestUnicast = 1000;

using RecordBytes = std::array<uint8_t, kRecordSize>;
using TableBytes = std::array<uint8_t, kTableSize>;

struct ProoferEntry {
    uint16_t dfePort = 0;
    uint16_t uiPort = 0;
    std::string name;  // UTF-8, at most 32 bytes
    bool valid() const { return dfePort != 0 && uiPort != 0; }
};

// A view of a record with typed accessors (reading and writing).
class DiscoveryRecord {
  public:
    DiscoveryRecord() { m_bytes.fill(0); }
    explicit DiscoveryRecord(const RecordBytes& bytes) : m_bytes(bytes) {}

    const RecordBytes& bytes() const { return m_bytes; }
    RecordBytes& bytes() { return m_bytes; }

    uint32_t code() const { return msg::GetBE32(&m_bytes[kOffCode]); }
    void setCode(uint32_t c) { msg::PutBE32(&m_bytes[kOffCode], c); }
    bool isRequest() const { return code() == kCodeRequest; }
    bool isResponse() const { return code() == kCodeResponse || code() == kCodeAnnouncement; }

    // Request fields.
    uint32_t requestOne() const { return msg::GetBE32(&m_bytes[kOffRequestOne]); }
    uint32_t requestKind() const { return msg::GetBE32(&m_bytes[kOffRequestKind]); }
    uint16_t replyPort() const { return msg::GetBE16(&m_bytes[kOffReplyPort]); }

    static DiscoveryRecord MakeRequest(bool unicast, uint16_t replyPort) {
        DiscoveryRecord r;
        r.setCode(kCodeRequest);
        msg::PutBE32(&r.m_bytes[kOffRequestOne], 1);
        msg::PutBE32(&r.m_bytes[kOffRequestKind], unicast ? kRequestUnicast : kRequestMulticast);
        msg::PutBE16(&r.m_bytes[kOffReplyPort], replyPort);
        return r;
    }

    // Response fields.
    // The text at offset 4, up to its first NUL (at most 16 bytes).
    std::string text() const { return Field(kOffText, kLenText); }
    void setText(std::string_view t) { SetField(kOffText, kLenText, t); }
    std::string friendlyName() const { return Field(kOffFriendlyName, kLenFriendlyName); }
    void setFriendlyName(std::string_view t) { SetField(kOffFriendlyName, kLenFriendlyName, t); }
    std::string macAddress() const { return Field(kOffMacAddress, kLenMacAddress); }
    void setMacAddress(std::string_view t) { SetField(kOffMacAddress, kLenMacAddress, t); }
    uint16_t csdPort() const { return msg::GetBE16(&m_bytes[kOffCsdPort]); }
    void setCsdPort(uint16_t p) { msg::PutBE16(&m_bytes[kOffCsdPort], p); }
    uint8_t seq() const { return m_bytes[kOffSeq]; }
    void setSeq(uint8_t s) { m_bytes[kOffSeq] = s; }
    bool unicastFlag() const { return m_bytes[kOffUnicastFlag] != 0; }
    void setUnicastFlag(bool f) { m_bytes[kOffUnicastFlag] = f ? 1 : 0; }
    uint16_t tableFlag() const { return msg::GetBE16(&m_bytes[kOffTableFlag]); }
    void setTableFlag(uint16_t f) { msg::PutBE16(&m_bytes[kOffTableFlag], f); }
    uint8_t prooferCount() const { return m_bytes[kOffProoferCount]; }
    void setProoferCount(uint8_t n) { m_bytes[kOffProoferCount] = n; }

    // The proofer table, its three pieces joined.
    TableBytes table() const {
        TableBytes t{};
        std::memcpy(t.data(), &m_bytes[kOffTable1], kLenTable1);
        std::memcpy(t.data() + kLenTable1, &m_bytes[kOffTable2], kLenTable2);
        std::memcpy(t.data() + kLenTable1 + kLenTable2, &m_bytes[kOffTable3], kLenTable3);
        return t;
    }
    void setTable(const TableBytes& t) {
        std::memcpy(&m_bytes[kOffTable1], t.data(), kLenTable1);
        std::memcpy(&m_bytes[kOffTable2], t.data() + kLenTable1, kLenTable2);
        std::memcpy(&m_bytes[kOffTable3], t.data() + kLenTable1 + kLenTable2, kLenTable3);
    }

    // Number of entries to read: cProoferCount, never more than the table holds.
    size_t entryCount() const { return std::min<size_t>(prooferCount(), kMaxEntries); }

    // Entry i (0 <= i < kMaxEntries) of the joined table; the name is the 32 name bytes up to
    // their first NUL.
    ProoferEntry entry(size_t i) const {
        ProoferEntry e;
        if (i >= kMaxEntries)
            return e;
        const TableBytes t = table();
        const uint8_t* p = t.data() + kEntrySize * i;
        e.dfePort = msg::GetBE16(p);
        e.uiPort = msg::GetBE16(p + 2);
        const char* name = reinterpret_cast<const char*>(p + 4);
        e.name.assign(name, strnlen(name, kLenProoferName));
        return e;
    }
    void setEntry(size_t i, const ProoferEntry& e) {
        if (i >= kMaxEntries)
            return;
        TableBytes t = table();
        uint8_t* p = t.data() + kEntrySize * i;
        std::memset(p, 0, kEntrySize);
        msg::PutBE16(p, e.dfePort);
        msg::PutBE16(p + 2, e.uiPort);
        std::memcpy(p + 4, e.name.data(), std::min(e.name.size(), kLenProoferName));
        setTable(t);
    }

  private:
    std::string Field(size_t off, size_t len) const {
        const char* p = reinterpret_cast<const char*>(&m_bytes[off]);
        return std::string(p, strnlen(p, len));
    }
    void SetField(size_t off, size_t len, std::string_view t) {
        std::memset(&m_bytes[off], 0, len);
        std::memcpy(&m_bytes[off], t.data(), std::min(t.size(), len));
    }

    RecordBytes m_bytes;
};

}  // namespace disc
