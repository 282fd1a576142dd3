// A received discovery datagram, taken as the discovery threads take it, without any thread
// or socket: bytes 0..511 are the record (zeros where the input is shorter), 512..515 the
// sender's IPv4 address, byte 516 makes the controller map throw. The map reads every field,
// entry and dump a controller map reads.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "FuzzSupport.h"
#include "discovery/DynamicDiscovery.h"
#include "wire/DiscoveryRecord.h"

namespace {

class CReadingSink : public IDiscoveryResponseSink {
  public:
    bool m_bThrow = false;
    bool m_bCalled = false;

    void ProcessDiscoveryResponse(const disc::DiscoveryRecord& in_record,
                                  const std::u16string& in_sFriendlyName,
                                  const std::u16string& in_sKey,
                                  const std::u16string& in_sAddress) override {
        m_bCalled = true;
        FUZZ_CHECK(in_record.isResponse());
        // UTF-8 never widens: a field of n bytes is at most n code units.
        FUZZ_CHECK(in_sFriendlyName.size() <= disc::kLenFriendlyName);
        FUZZ_CHECK(in_sKey.size() <= disc::kLenMacAddress);
        FUZZ_CHECK(!in_sAddress.empty());
        FUZZ_CHECK(in_record.entryCount() <= disc::kMaxEntries);
        for (size_t i = 0; i <= disc::kMaxEntries; ++i) {
            const disc::ProoferEntry entry = in_record.entry(i);
            FUZZ_CHECK(entry.name.size() <= disc::kLenProoferName);
            FUZZ_CHECK(CDynamicDiscovery::ProoferName(entry).size() <= disc::kLenProoferName);
            if (i == disc::kMaxEntries)
                FUZZ_CHECK(!entry.valid() && entry.name.empty());
        }
        (void)in_record.text();
        (void)in_record.csdPort();
        (void)in_record.tableFlag();
        (void)CDynamicDiscovery::DumpRecord(in_record);
        if (m_bThrow)
            throw std::runtime_error("controller map failure");
    }
};

CReadingSink& Sink() {
    static CReadingSink* s_sink = new CReadingSink;
    return *s_sink;
}

CDynamicDiscovery& Discovery() {
    // Never started: no thread runs and no socket is opened.
    static CDynamicDiscovery* s_discovery = new CDynamicDiscovery(Sink());
    return *s_discovery;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    (void)Discovery();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    disc::DiscoveryRecord record;
    std::memcpy(record.bytes().data(), data, std::min(size, disc::kRecordSize));
    sockaddr_in sender{};
    sender.sin_family = AF_INET;
    sender.sin_port = htons(disc::kControllerPort);
    if (size >= disc::kRecordSize + 4)
        std::memcpy(&sender.sin_addr, data + disc::kRecordSize, 4);
    Sink().m_bThrow = size > disc::kRecordSize + 4 && (data[disc::kRecordSize + 4] & 1) != 0;
    Sink().m_bCalled = false;

    Discovery().ProcessReceivedDiscoveryPacket(record, sender);
    FUZZ_CHECK(Sink().m_bCalled == record.isResponse());
    return 0;
}
