#include "ReceivedIprf.h"

#include "wire/IprfDecoder.h"

namespace sim {
namespace {

std::string Num(uint64_t value) {
    return std::to_string(value);
}

void TakeHeader(const iprf::Summary& summary, DecodedIprf& out) {
    const iprf::HeaderValues& values = summary.header.values;
    out.headerRead = summary.headerRead;
    out.width = values.width;
    out.height = values.height;
    out.planes = values.planes;
    out.bitsPerSample = values.bitsPerSample;
    out.xResolutionText = summary.header.xResolutionText;
    out.yResolutionText = summary.header.yResolutionText;
}

// What the header says against what the request and the media configuration promised.
void CheckExpectation(const ImageExpectation& expectation, DecodedIprf& out) {
    if ((expectation.width && out.width != *expectation.width) ||
        (expectation.height && out.height != *expectation.height))
        out.violations.push_back("the IPRF header says " + Num(out.width) + " x " +
                                 Num(out.height) + " pixels, the request " +
                                 Num(expectation.width.value_or(out.width)) + " x " +
                                 Num(expectation.height.value_or(out.height)));
    if (out.planes != expectation.planes)
        out.violations.push_back("the IPRF file has " + Num(out.planes) +
                                 " planes, the proofer takes " + Num(expectation.planes));
    if (expectation.xResolution && expectation.yResolution) {
        const std::string x = iprf::FormatResolution(*expectation.xResolution);
        const std::string y = iprf::FormatResolution(*expectation.yResolution);
        if (out.xResolutionText != x || out.yResolutionText != y)
            out.violations.push_back("the IPRF resolution is " + out.xResolutionText + " x " +
                                     out.yResolutionText + ", the media configuration's " + x +
                                     " x " + y);
    }
}

}  // namespace

DecodedIprf DecodeReceivedIprf(const std::vector<uint8_t>& bytes,
                               const ImageExpectation& expectation, const SinkForHeader& start) {
    DecodedIprf out;
    const iprf::Result header = iprf::CIprfDecoder::ReadHeader(bytes.data(), bytes.size());
    TakeHeader(header.summary, out);
    if (!out.headerRead) {
        out.violations.push_back(
            "IPRF " + iprf::Describe(header.violation.value_or(iprf::Violation{0, "no header"})));
        return out;
    }
    CheckExpectation(expectation, out);
    const PlaneRowSink sink = start ? start(out) : PlaneRowSink{};
    // The depth of files of another depth than 1 or 8 bits is not in the request: the
    // decoder takes it from the first plane record.
    iprf::CIprfDecoder decoder;
    const iprf::Result result = decoder.Decode(bytes.data(), bytes.size(), sink);
    out.rowsDecoded = true;
    out.rows = result.summary.rows;
    out.bitsPerSample = result.summary.header.values.bitsPerSample;
    // After the end mark only filler can follow, which raw blocks bring with them.
    const bool filler = expectation.fillerAllowed && result.summary.endMark;
    if (result.violation && !filler)
        out.violations.push_back("IPRF " + iprf::Describe(*result.violation));
    return out;
}

}  // namespace sim
