// The strict IPRF decoder on arbitrary bytes (a file as a proofer or the tool would receive
// it). Whatever it is given, the decoder must stop cleanly, hand over only rows of the
// announced length in file order, and accept exactly the files it reports as well-formed;
// the rows of a well-formed file, encoded again, must decode to the same rows. Read with its
// zlib rows inflated in batches, out of order, and fed in pieces, a file gives the same rows,
// summary and first departure.
#include <algorithm>
#include <cstdint>
#include <functional>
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

// Runs the tasks of a batch from the last one down (another order than the file's).
void Backwards(size_t count, const std::function<void(size_t)>& task) {
    for (size_t i = count; i > 0; --i)
        task(i - 1);
}

// The reading in batches, fed in pieces of a size the input chooses, against the plain one.
void CheckBatchedReading(const uint8_t* data, size_t size, uint32_t planes,
                         const iprf::Result& plain, const Collected& rows) {
    static iprf::CIprfDecoder batched;
    static const bool once = (batched.SetParallelRun(Backwards), true);
    (void)once;
    const size_t piece = size == 0 ? 1 : size_t{1} + data[size - 1] * 61u;
    Collected again;
    const iprf::RowSink sink = [&](uint32_t row, uint32_t plane, const uint8_t* p, size_t n) {
        FUZZ_CHECK(row == again.nextRow && plane == again.nextPlane);
        again.rows.emplace_back(p, p + n);
        again.nextPlane = plane + 1 == planes ? 0 : plane + 1;
        again.nextRow = again.nextPlane == 0 ? row + 1 : row;
    };
    batched.Begin();
    for (size_t at = 0; at < size; at += piece)
        batched.Feed(data + at, std::min(piece, size - at), sink);
    const iprf::Result result = batched.Finish(sink);
    FUZZ_CHECK(result.ok() == plain.ok());
    if (!plain.ok())
        FUZZ_CHECK(result.violation->offset == plain.violation->offset &&
                   result.violation->text == plain.violation->text);
    FUZZ_CHECK(result.summary.rows == plain.summary.rows &&
               result.summary.endMark == plain.summary.endMark);
    for (size_t k = 0; k < 4; ++k)
        FUZZ_CHECK(result.summary.planes[k].codeBytes == plain.summary.planes[k].codeBytes &&
                   result.summary.planes[k].shortRecords == plain.summary.planes[k].shortRecords &&
                   result.summary.planes[k].longRecords == plain.summary.planes[k].longRecords);
    FUZZ_CHECK(again.rows == rows.rows);
}

// Encodes the rows again with the file's own geometry and decodes that file.
void CheckReencoding(const iprf::Summary& summary, const std::vector<Row>& rows) {
    const iprf::HeaderValues& v = summary.header.values;
    // Other depths do not say their depth; wide images of no rows would only allocate.
    if ((v.bitsPerSample != 1 && v.bitsPerSample != 8) || v.width > (1u << 20))
        return;
    for (ECompressionEngine engine :
         {ECompressionEngine::Zlib, ECompressionEngine::Libdeflate, ECompressionEngine::Row}) {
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
    CheckBatchedReading(data, size, planes, result, collected);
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
