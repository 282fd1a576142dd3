// A strict reader of IPRF files (IprfFormat.h): every field, mark, length and code is
// checked against the format the encoder writes, and the first departure is reported with
// its byte offset and what was expected. Decoded plane rows are handed to a sink in file
// order as they are read.
//
// A file may be read whole (Decode) or as its bytes come (Begin, Feed, Finish): both give
// the same rows, the same summary and the same first departure at the same offset. A
// streaming reading keeps only the bytes of a piece (header, mark or plane record) that has
// not all come yet.
//
// One decoder may read many files, one at a time; it keeps its decompressor and row buffer
// between files. It is not shared between threads, but it may spread the inflation of the
// zlib plane rows of a piece of the file over threads of its owner's (SetParallelRun): the
// rows still reach the sink in file order on the reading thread, and the summary and the
// first departure are those of a reading on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wire/IprfFormat.h"

struct libdeflate_decompressor;

namespace iprf {

// The first departure from the format: where it is and what it is.
struct Violation {
    uint64_t offset = 0;
    std::string text;
};

// "offset 123: <text>"
std::string Describe(const Violation& violation);

// The header as read. values.bitsPerSample is 1 (no field "v"), 8 (field "f" 1) or, for
// files of another depth (field "f" 0), the depth given to the decoder or else 0; the plane
// row length of such a file is taken from its first plane record.
struct Header {
    HeaderValues values;
    std::string xResolutionText;
    std::string yResolutionText;
    uint8_t compression = 0;
    uint64_t length = 0;  // bytes up to and including the end-of-header mark
};

struct PlaneStatistics {
    uint64_t shortRecords = 0;
    uint64_t longRecords = 0;
    uint64_t codeBytes = 0;    // compressed bytes, without record framing
    uint64_t largestCode = 0;  // the longest compressed plane row
};

// What a reading found, as far as it got.
struct Summary {
    bool headerRead = false;
    Header header;
    uint64_t rowBytes = 0;  // bytes of each decoded plane row (0 until known)
    uint32_t rows = 0;      // complete raster rows read
    bool endMark = false;
    std::array<PlaneStatistics, 4> planes{};
    uint64_t fileBytes = 0;
};

struct Result {
    Summary summary;
    std::optional<Violation> violation;  // empty: the file is well-formed
    bool ok() const { return !violation; }
};

// Receives one decoded plane row: its raster row, plane index (0..planes-1) and bytes. The
// bytes are valid during the call only.
using RowSink =
    std::function<void(uint32_t row, uint32_t plane, const uint8_t* data, size_t length)>;

// Runs task(index) for every index below count, on as many threads as it has (in any order),
// and returns once all have run. The tasks do not throw.
using ParallelRun =
    std::function<void(size_t count, const std::function<void(size_t index)>& task)>;

class CIprfDecoder {
  public:
    // in_nBitsPerSample: the depth a file of "another depth" (field "f" 0) must have, which
    // fixes its plane row length; 0 takes the length from the first plane record. Files of
    // 1-bit or 8-bit data always state their depth.
    explicit CIprfDecoder(int32_t in_nBitsPerSample = 0);
    ~CIprfDecoder();
    CIprfDecoder(const CIprfDecoder&) = delete;
    CIprfDecoder& operator=(const CIprfDecoder&) = delete;

    // Reads a whole file. `sink` may be empty (the rows are still decoded and checked).
    Result Decode(const uint8_t* in_pData, size_t in_nSize, const RowSink& sink = {});

    // Reads only the header (and the end-of-header mark).
    static Result ReadHeader(const uint8_t* in_pData, size_t in_nSize);

    // A streaming reading of one file: Begin, then Feed with the bytes in order as they come
    // (false once a departure was found: later bytes are only counted), then Finish at the
    // end of the file, which gives what Decode gives for the whole file. Feed without Begin
    // begins.
    void Begin();
    bool Feed(const uint8_t* in_pData, size_t in_nSize, const RowSink& sink = {});
    Result Finish(const RowSink& sink = {});
    // What the streaming reading has found so far (header, rows).
    const Summary& Progress() const;

    // Inflates the zlib plane rows through in_run, a batch of complete records at a time
    // (empty: on the reading thread, one after the other).
    void SetParallelRun(ParallelRun in_run);

  private:
    class CReader;
    void ReadPending(const uint8_t* in_pData, size_t in_nSize, bool in_bFinal, const RowSink& sink);
    struct InflaterDeleter {
        void operator()(libdeflate_decompressor* p) const;
    };

    int32_t m_nBitsPerSample;
    std::unique_ptr<libdeflate_decompressor, InflaterDeleter> m_inflater;
    std::unique_ptr<uint8_t[]> m_row;
    uint64_t m_nRowCapacity = 0;
    ParallelRun m_parallelRun;
    // The rows of a batch inflated on several threads, one after the other.
    std::unique_ptr<uint8_t[]> m_batchRows;
    uint64_t m_nBatchCapacity = 0;

    // The streaming reading.
    std::unique_ptr<CReader> m_reader;
    Result m_result;
    std::vector<uint8_t> m_pending;  // the bytes of the piece that has not all come
    uint64_t m_nPendingBase = 0;     // the file offset of m_pending[0]
    uint64_t m_nTrailing = 0;        // bytes after the end mark
    bool m_bStopped = false;
};

}  // namespace iprf
