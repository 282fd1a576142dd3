/*
 * Decodes an IPRF file as it arrives and notes where it departs from what was expected. Feed
 * gathers small pieces and passes them to the decoder, whose rows come back through RowSink. The
 * first time the header is known it is copied, checked and shown to the start function, which
 * supplies the sink for the rows. Finish decodes what is still waiting and moves the result out,
 * so it is the last call on a reader.
 */
#include "ReceivedIprf.h"

#include "DecodeThreads.h"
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
    // A size that was not given is not compared, and the message repeats the header's value for
    // it: a header of 800 x 600 against an expected height of 500 reads "800 x 600 pixels, the
    // request 800 x 500".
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
        // The header's resolution is kept as text, so the expected numbers are put into text form
        // before comparing.
        const std::string x = iprf::FormatResolution(*expectation.xResolution);
        const std::string y = iprf::FormatResolution(*expectation.yResolution);
        if (out.xResolutionText != x || out.yResolutionText != y)
            out.violations.push_back("the IPRF resolution is " + out.xResolutionText + " x " +
                                     out.yResolutionText + ", the media configuration's " + x +
                                     " x " + y);
    }
}

}  // namespace

ReceivedIprfReader::ReceivedIprfReader(ImageExpectation expectation, SinkForHeader start)
    : m_expectation(std::move(expectation)),
      m_start(std::move(start)),
      m_decoder(std::make_unique<iprf::CIprfDecoder>()) {
    // The depth of files of another depth than 1 or 8 bits is not in the request: the
    // decoder takes it from the first plane record.
    m_decoder->SetParallelRun([](size_t count, const std::function<void(size_t)>& task) {
        DecodeThreads::Shared().Run(count, task);
    });
    m_decoder->Begin();
}

// Defined here, where the decoder's type is complete, as deleting it requires.
ReceivedIprfReader::~ReceivedIprfReader() = default;

void ReceivedIprfReader::TakeHeaderOnce(const iprf::Summary& summary) {
    // Called for each row and after each feed; the flag makes the check and the start function run
    // once.
    if (m_headerTaken || !summary.headerRead)
        return;
    m_headerTaken = true;
    TakeHeader(summary, m_out);
    CheckExpectation(m_expectation, m_out);
    // The start function sees the header values and any violations already in m_out. Without a
    // sink the rows are decoded and dropped.
    if (m_start)
        m_sink = m_start(m_out);
}

std::function<void(uint32_t, uint32_t, const uint8_t*, size_t)> ReceivedIprfReader::RowSink() {
    // The header is taken before its first row is handed on.
    return [this](uint32_t row, uint32_t plane, const uint8_t* p, size_t n) {
        // One Feed call can read the header and deliver rows before FeedDecoder takes the header
        // itself; without this line those rows would find no sink.
        TakeHeaderOnce(m_decoder->Progress());
        if (m_sink)
            m_sink(row, plane, p, n);
    };
}

void ReceivedIprfReader::Feed(const uint8_t* data, size_t size) {
    // A large piece goes straight on without a copy, but only when nothing is waiting, or it would
    // overtake the earlier bytes.
    if (m_gathered.empty() && size >= kGatheredBytes) {
        FeedDecoder(data, size);
        return;
    }
    m_gathered.insert(m_gathered.end(), data, data + size);
    if (m_gathered.size() >= kGatheredBytes) {
        FeedDecoder(m_gathered.data(), m_gathered.size());
        m_gathered.clear();
    }
}

void ReceivedIprfReader::FeedDecoder(const uint8_t* data, size_t size) {
    m_decoder->Feed(data, size, RowSink());
    // Takes a header that is complete although no row has come out yet.
    TakeHeaderOnce(m_decoder->Progress());
}

DecodedIprf ReceivedIprfReader::Finish() {
    // A file smaller than kGatheredBytes may have waited here as a whole and is decoded only now.
    if (!m_gathered.empty()) {
        FeedDecoder(m_gathered.data(), m_gathered.size());
        m_gathered.clear();
    }
    iprf::Result result = m_decoder->Finish(RowSink());
    // Without a header nothing is compared with the expectation and rowsDecoded is not set. A
    // violation is added even if the decoder named none.
    if (!result.summary.headerRead) {
        TakeHeader(result.summary, m_out);
        m_out.violations.push_back(
            "IPRF " + iprf::Describe(result.violation.value_or(iprf::Violation{0, "no header"})));
        return std::move(m_out);
    }
    TakeHeaderOnce(result.summary);
    m_out.rowsDecoded = true;
    m_out.rows = result.summary.rows;
    // Read again because the header may have been taken before the first plane record settled the
    // depth.
    m_out.bitsPerSample = result.summary.header.values.bitsPerSample;
    // After the end mark only filler can follow, which raw blocks bring with them.
    const bool filler = m_expectation.fillerAllowed && result.summary.endMark;
    // Without the end mark a violation is reported even where filler is allowed, so a file that
    // breaks off is still noticed.
    if (result.violation && !filler)
        m_out.violations.push_back("IPRF " + iprf::Describe(*result.violation));
    return std::move(m_out);
}

DecodedIprf DecodeReceivedIprf(const std::vector<uint8_t>& bytes,
                               const ImageExpectation& expectation, const SinkForHeader& start) {
    ReceivedIprfReader reader(expectation, start);
    reader.Feed(bytes.data(), bytes.size());
    return reader.Finish();
}

}  // namespace sim
