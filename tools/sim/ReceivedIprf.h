// The one place where a received IPRF file is decoded: the file is read strictly, its
// plane rows go to a sink in file order, and what departs from the format or from what the
// proof request promised (size, planes, the media's resolution) comes back as violations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace iprf {
class CIprfDecoder;
struct Summary;
}  // namespace iprf

namespace sim {

// What the request and the proofer's media configuration say the file must be.
// What is not known (a pre-built request need not say) is not checked.
struct ImageExpectation {
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    uint32_t planes = 4;                // 4 (CMYK) for contone proofers, 1 for halftone separations
    std::optional<double> xResolution;  // the media configuration's, dots per inch
    std::optional<double> yResolution;
    // Raw blocks end with filler: bytes after the end mark are then not a fault.
    bool fillerAllowed = false;
};

struct DecodedIprf {
    bool headerRead = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t planes = 0;
    int32_t bitsPerSample = 0;
    std::string xResolutionText;
    std::string yResolutionText;
    uint32_t rows = 0;         // complete raster rows decoded
    bool rowsDecoded = false;  // the rows were decoded (not only the header read)
    std::vector<std::string> violations;
};

// Receives one decoded plane row; the bytes are valid during the call only.
using PlaneRowSink =
    std::function<void(uint32_t row, uint32_t plane, const uint8_t* data, size_t length)>;

// Called once the header has been read; returns where the rows go (empty: nowhere).
using SinkForHeader = std::function<PlaneRowSink(const DecodedIprf& header)>;

DecodedIprf DecodeReceivedIprf(const std::vector<uint8_t>& bytes,
                               const ImageExpectation& expectation, const SinkForHeader& start);

// The same decoding as the bytes of the file come: Feed them in order, then Finish at the
// end of the file for what DecodeReceivedIprf gives of the whole file. Small pieces (data
// packets) are gathered up to about a megabyte before they are decoded, so that the rows of
// many records are inflated on several threads at once; beyond that only the bytes of a
// record that has not all come are kept.
class ReceivedIprfReader {
  public:
    ReceivedIprfReader(ImageExpectation expectation, SinkForHeader start);
    ~ReceivedIprfReader();
    ReceivedIprfReader(const ReceivedIprfReader&) = delete;
    ReceivedIprfReader& operator=(const ReceivedIprfReader&) = delete;

    void Feed(const uint8_t* data, size_t size);
    DecodedIprf Finish();

  private:
    static constexpr size_t kGatheredBytes = size_t{1} << 20;

    void FeedDecoder(const uint8_t* data, size_t size);
    void TakeHeaderOnce(const iprf::Summary& summary);
    std::function<void(uint32_t, uint32_t, const uint8_t*, size_t)> RowSink();

    ImageExpectation m_expectation;
    SinkForHeader m_start;
    std::unique_ptr<iprf::CIprfDecoder> m_decoder;
    DecodedIprf m_out;
    bool m_headerTaken = false;
    PlaneRowSink m_sink;
    std::vector<uint8_t> m_gathered;  // bytes not yet given to the decoder
};

}  // namespace sim
