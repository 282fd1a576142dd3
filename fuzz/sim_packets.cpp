// The simulator's side of a proof's data: packets (or raw blocks) as a client sends them,
// put back together into files, each file decoded. The input:
//   byte 0   bit 0: raw blocks (a pre-built request); bits 1-2: files - 1; bit 3: one plane
//   byte 1   packet size - 32 (packets of 32 to 287 bytes keep inputs small)
//   rest     the data stream, cut into packets of that size (the last one may be short)
// Whatever comes, every file is handed over once, in order, never more bytes than came,
// and every decoded row lies inside its image.
#include <cstdint>
#include <vector>

#include "../tools/sim/PacketReassembler.h"
#include "../tools/sim/ReceivedIprf.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const bool raw = (data[0] & 1) != 0;
    const size_t files = 1 + ((data[0] >> 1) & 3);
    const uint32_t planes = (data[0] & 8) != 0 ? 1 : 4;
    const uint32_t packetSize = 32 + data[1];
    std::vector<int32_t> numbers;
    for (size_t i = 0; i < files; ++i)
        numbers.push_back(static_cast<int32_t>(7 + i));

    size_t expectedIndex = 0;
    uint64_t delivered = 0;
    sim::ImageExpectation expectation;
    expectation.planes = planes;
    expectation.fillerAllowed = raw;
    sim::PacketReassembler reassembler(
        {packetSize, numbers, raw, "fuzzed"}, [&](size_t index, std::vector<uint8_t>&& bytes) {
            FUZZ_CHECK(index == expectedIndex);
            FUZZ_CHECK(index < files);
            ++expectedIndex;
            delivered += bytes.size();
            uint32_t height = 0;
            uint32_t filePlanes = 0;
            const sim::DecodedIprf decoded = sim::DecodeReceivedIprf(
                bytes, expectation, [&](const sim::DecodedIprf& header) -> sim::PlaneRowSink {
                    height = header.height;
                    filePlanes = header.planes;
                    return [&](uint32_t row, uint32_t plane, const uint8_t*, size_t) {
                        FUZZ_CHECK(row < height);
                        FUZZ_CHECK(plane < filePlanes);
                    };
                });
            FUZZ_CHECK(!decoded.headerRead || decoded.rows <= decoded.height);
        });

    const uint8_t* stream = data + 2;
    const size_t length = size - 2;
    uint64_t blocks = 0;
    for (size_t at = 0; at < length; at += packetSize, ++blocks) {
        const size_t n = length - at < packetSize ? length - at : packetSize;
        const size_t before = reassembler.FilesComplete();
        const bool quit = reassembler.GetState() == sim::PacketReassembler::State::kQuit;
        reassembler.Feed(stream + at, n);
        if (quit)
            FUZZ_CHECK(reassembler.FilesComplete() == before);
        reassembler.TakeViolations();
    }
    reassembler.End();
    FUZZ_CHECK(reassembler.GetState() != sim::PacketReassembler::State::kReceiving);
    FUZZ_CHECK(reassembler.Packets() == blocks);
    FUZZ_CHECK(delivered <= reassembler.PayloadBytes());
    FUZZ_CHECK(expectedIndex == reassembler.FilesComplete() || raw);
    return 0;
}
