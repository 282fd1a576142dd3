// The strict IPRF decoder on arbitrary bytes (a file as a proofer or the tool would receive
// it). Whatever it is given, the decoder must stop cleanly, hand over only rows of the
// announced length in file order, and accept exactly the files it reports as well-formed;
// the rows of a well-formed file, encoded again, must decode to the same rows.
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "raster/Iprf.h"
#include "wire/IprfDecoder.h"

namespace {

using Row = std::vector<uint8_t>;

struct Collected {
    std::vector<Row> rows;
    uint32_t nextRow = 0;
    uint32_t nextPlane = 0;
};

iprf::Result DecodeAll(iprf::CIprfDecoder& decoder, const uint8_t* data, size_t size,
                       uint32_t planes, Collected& out) {
    return decoder.Decode(data, size,
                          [&](uint32_t row, uint32_t plane, const uint8_t* p, size_t n) {
                              FUZZ_CHECK(row == out.nextRow && plane == out.nextPlane);
                              FUZZ_CHECK(out.rows.empty() || out.rows.front().size() == n);
                              out.rows.emplace_back(p, p + n);
                              out.nextPlane = plane + 1 == planes ? 0 : plane + 1;
                              out.nextRow = out.nextPlane == 0 ? row + 1 : row;
                          });
}

// Encodes the rows again with the file's own geometry and decodes that file.
void CheckReencoding(const iprf::Summary& summary, const std::vector<Row>& rows) {
    const iprf::HeaderValues& v = summary.header.values;
    // Other depths do not say their depth; wide images of no rows would only allocate.
    if ((v.bitsPerSample != 1 && v.bitsPerSample != 8) || v.width > (1u << 20))
        return;
    for (ECompressionEngine engine : {ECompressionEngine::Zlib, ECompressionEngine::Libdeflate}) {
        CIprf encoder(v.width, v.height, v.bitsPerSample, v.planes, v.xResolution, v.yResolution,
                      engine);
        Row band;
        for (const Row& row : rows)
            band.insert(band.end(), row.begin(), row.end());
        const uint32_t planeBytes = static_cast<uint32_t>(summary.rowBytes);
        const ImageData data{band.data(), v.width, v.height, planeBytes * v.planes, planeBytes};
        const uint8_t* bytes = nullptr;
        size_t count = 0;
        // A 1-bit row the decoder accepted fitted the short form; coded by the rules it
        // still may not (the file's own code need not be the shortest).
        if (!encoder.Encode(data, bytes, count)) {
            FUZZ_CHECK(v.bitsPerSample == 1);
            return;
        }
        iprf::CIprfDecoder decoder;
        Collected again;
        const iprf::Result result = DecodeAll(decoder, bytes, count, v.planes, again);
        FUZZ_CHECK(result.ok());
        FUZZ_CHECK(again.rows == rows);
        if (v.bitsPerSample == 1)
            return;  // PackBits: one engine is enough
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static iprf::CIprfDecoder decoder;  // kept between inputs, as a reader of many files is
    const iprf::Result header = iprf::CIprfDecoder::ReadHeader(data, size);
    const uint32_t planes = header.ok() ? header.summary.header.values.planes : 1;
    Collected collected;
    const iprf::Result result = DecodeAll(decoder, data, size, planes, collected);
    FUZZ_CHECK(result.summary.headerRead == header.ok());
    if (result.violation) {
        FUZZ_CHECK(result.violation->offset <= size);
        FUZZ_CHECK(!result.violation->text.empty());
    }
    if (!result.ok())
        return 0;
    const iprf::Summary& s = result.summary;
    FUZZ_CHECK(s.endMark && s.rows == s.header.values.height);
    FUZZ_CHECK(collected.rows.size() == uint64_t{s.rows} * s.header.values.planes);
    for (const Row& row : collected.rows)
        FUZZ_CHECK(row.size() == s.rowBytes);
    CheckReencoding(s, collected.rows);
    return 0;
}
