#include "wire/IprfDecoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace iprf {
namespace {

// A deflate stream of n bytes holds at most 1032 x n bytes (two-bit codes for a 258-byte
// match), plus what a block header may hold.
constexpr uint64_t kDeflateMaxRatio = 1032;
// Bytes kept beyond a row in the row buffer, so that small copies may be done in whole words.
constexpr size_t kRowSlack = 16;
// A batch of zlib plane rows inflated on several threads: at most this many rows, of at most
// this many bytes in all.
constexpr size_t kBatchRows = 256;
constexpr uint64_t kBatchBytes = uint64_t{1} << 20;

// Thrown inside a reading to stop at the first departure; never leaves the decoder.
struct Stop {
    Violation violation;
};
// Thrown inside a streaming reading when the next piece of the file has not all come yet;
// the reading resumes at the start of that piece.
struct NeedMore {};
// Thrown inside a reading when a departure was found while a batch of rows waits to be
// inflated, or a row of the batch did not inflate: the batch is read again on the reading
// thread alone, which stops at the first departure as a reading on one thread does.
struct ReadAgain {};

// The decompressor of a thread that inflates rows of a batch.
libdeflate_decompressor* ThreadInflater() {
    struct Holder {
        libdeflate_decompressor* p = libdeflate_alloc_decompressor();
        ~Holder() {
            if (p)
                libdeflate_free_decompressor(p);
        }
    };
    thread_local Holder holder;
    return holder.p;
}

std::string Hex(const uint8_t* p, size_t n) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0)
            text.push_back(' ');
        text.push_back(kDigits[p[i] >> 4]);
        text.push_back(kDigits[p[i] & 15]);
    }
    return text;
}

std::string Num(uint64_t value) {
    return std::to_string(value);
}

std::string Letter(uint8_t c) {
    if (c >= 0x21 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    return "byte " + Hex(&c, 1);
}

std::string MarkText(const Mark& mark) {
    return Hex(mark.data(), mark.size());
}

// The form "%f" writes: an optional minus sign, digits, a point and six decimals, and the
// text of the value it stands for.
std::optional<double> ResolutionOfText(std::string_view text) {
    double value = 0;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    if (FormatResolution(value) != text)
        return std::nullopt;
    return value;
}

}  // namespace

std::string Describe(const Violation& violation) {
    return "offset " + Num(violation.offset) + ": " + violation.text;
}

void CIprfDecoder::InflaterDeleter::operator()(libdeflate_decompressor* p) const {
    libdeflate_free_decompressor(p);
}

// One reading of one file, whole or as its bytes come. The reading advances one piece at a
// time (the header, a row mark, a plane record, the end mark); a piece is read only once all
// its bytes are there, so a file read in pieces gives the same rows and the same first
// departure, at the same offset, as the whole file read at once.
class CIprfDecoder::CReader {
  public:
    CReader(CIprfDecoder* decoder, Summary& summary) : m_decoder(decoder), m_summary(summary) {}

    // The bytes from file offset in_nBase on; in_bFinal: they are all the file has left.
    void Attach(const uint8_t* data, size_t size, uint64_t base, bool final) {
        m_p = data;
        m_size = size;
        m_pos = 0;
        m_base = base;
        m_bFinal = final;
    }
    // Reads as far as the attached bytes allow; returns how many of them were used up (the
    // rest begins an incomplete piece). Throws Stop at a departure.
    size_t Read(const RowSink& sink) {
        m_start = 0;
        m_bParallel = m_decoder && m_decoder->m_parallelRun;
        for (;;) {
            try {
                try {
                    if (!m_bHeaderDone) {
                        ReadHeader();
                        m_bHeaderDone = true;
                        Commit();
                    }
                    ReadRows(sink);
                } catch (NeedMore&) {
                } catch (Stop&) {
                    if (m_deferred.empty())
                        throw;
                    throw ReadAgain{};
                }
                InflateBatch(sink);
                return m_start;
            } catch (ReadAgain&) {
                ReadBatchAgain();
            }
        }
    }
    bool Done() const { return m_summary.endMark; }
    uint64_t EndOffset() const { return m_endOffset; }

    void ReadHeader();

  private:
    [[noreturn]] void Fail(uint64_t offset, std::string text) {
        throw Stop{Violation{m_base + offset, std::move(text)}};
    }
    void Commit() { m_start = m_pos; }
    size_t Left() const { return m_size - m_pos; }
    // Whether n more bytes are there; in a streaming reading that may get more, throws
    // NeedMore instead of answering no.
    bool Have(uint64_t n) const {
        if (Left() >= n)
            return true;
        if (!m_bFinal)
            throw NeedMore{};
        return false;
    }
    // What stands at the read position, for a message: up to n bytes, or the end of the file.
    std::string Found(size_t n) const {
        if (Left() == 0)
            return "found the end of the file";
        return "found " + Hex(m_p + m_pos, std::min(n, Left()));
    }
    bool At(const Mark& mark) const {
        return Have(mark.size()) && std::memcmp(m_p + m_pos, mark.data(), mark.size()) == 0;
    }
    void ExpectMark(const Mark& mark, const std::string& what) {
        if (!At(mark))
            Fail(m_pos, "expected " + what + " (" + MarkText(mark) + "), " + Found(mark.size()));
        m_pos += mark.size();
    }
    bool AtField(uint8_t letter) const {
        return Have(3) && m_p[m_pos] == kEsc && m_p[m_pos + 1] == '(' && m_p[m_pos + 2] == letter;
    }
    // One header field: returns its value; checks the framing and, when given, the length.
    std::string_view ReadField(uint8_t letter, int expectedLength);
    uint32_t ReadField32(uint8_t letter) {
        return GetLE32(reinterpret_cast<const uint8_t*>(ReadField(letter, 4).data()));
    }
    uint8_t ReadField8(uint8_t letter) { return static_cast<uint8_t>(ReadField(letter, 1)[0]); }
    double ReadResolution(uint8_t letter, std::string& out_text);

    void ReadRows(const RowSink& sink);
    void ReadPlane(uint32_t row, uint32_t plane, const RowSink& sink);
    // Decodes a plane row's code into the row buffer; returns its length.
    uint64_t DecodePackBits(const uint8_t* code, uint64_t length, uint64_t offset);
    uint64_t DecodeZlib(const uint8_t* code, uint64_t length, uint64_t offset);
    // The checks of a zlib stream that come before its inflation.
    void CheckZlibStart(const uint8_t* code, uint64_t length, uint64_t offset);

    // A batch: zlib plane rows whose records were read and whose inflation is put off, so
    // that they are inflated together on several threads.
    bool BatchFull() const {
        return m_deferred.size() >= kBatchRows ||
               (m_deferred.size() + 1) * m_summary.rowBytes > kBatchBytes;
    }
    // Inflates the batch and hands its rows to the sink; throws ReadAgain when a row did not
    // inflate to the row's length with nothing after its stream.
    void InflateBatch(const RowSink& sink);
    // Goes back to where the batch began and reads on without batches.
    void ReadBatchAgain();
    // Makes the row buffer hold at least n bytes (and the slack), keeping what it holds.
    uint8_t* RowBuffer(uint64_t n, uint64_t keep);
    // The plane row length of a file of another depth, from its first plane row.
    void TakeRowBytes(uint64_t decoded, uint64_t offset);

    std::string PlaneName(uint32_t row, uint32_t plane) const {
        return "row " + Num(row) + " plane " +
               static_cast<char>(PlaneLetter(m_summary.header.values.planes, plane));
    }

    CIprfDecoder* m_decoder;
    const uint8_t* m_p = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
    size_t m_start = 0;   // where the piece being read began
    uint64_t m_base = 0;  // the file offset of m_p[0]
    bool m_bFinal = true;
    Summary& m_summary;
    bool m_rowBytesKnown = false;
    uint64_t m_depthOffset = 0;  // where the file states its depth (for messages)
    bool m_bHeaderDone = false;
    uint32_t m_nRow = 0;  // the next row and plane to read
    uint32_t m_nPlane = 0;
    bool m_bInRow = false;  // the row mark of m_nRow has been read
    uint64_t m_endOffset = 0;

    bool m_bParallel = false;  // this reading puts inflations off into batches
    struct Deferred {
        const uint8_t* code;
        uint64_t length;
        uint32_t row;
        uint32_t plane;
    };
    std::vector<Deferred> m_deferred;
    std::vector<uint8_t> m_inflated;  // per row of the batch: 1 when it inflated well
    // Where the batch began: what a reading without batches resumes from.
    struct BatchStart {
        size_t pos;
        size_t start;
        uint32_t row;
        uint32_t plane;
        bool inRow;
        uint64_t endOffset;
        Summary summary;
    };
    std::optional<BatchStart> m_batchStart;
};

std::string_view CIprfDecoder::CReader::ReadField(uint8_t letter, int expectedLength) {
    const size_t start = m_pos;
    const std::string name = std::string("header field ") + Letter(letter);
    if (!AtField(letter)) {
        const uint8_t head[3] = {kEsc, '(', letter};
        Fail(start, "expected " + name + " (" + Hex(head, 3) + "), " + Found(3));
    }
    if (!Have(5))
        Fail(start, "the file ends inside " + name);
    const uint16_t length = GetLE16(m_p + start + 3);
    if (expectedLength >= 0 && length != expectedLength)
        Fail(start + 3, name + ": value length " + Num(length) + ", expected " +
                            Num(static_cast<uint64_t>(expectedLength)));
    if (!Have(5u + length + 1u))
        Fail(start, "the file ends inside " + name + " (value length " + Num(length) + ")");
    const size_t close = start + 5 + length;
    if (m_p[close] != kRecordClose)
        Fail(close, name + " is not closed by ';' (found " + Hex(m_p + close, 1) + ")");
    m_pos = close + 1;
    return {reinterpret_cast<const char*>(m_p + start + 5), length};
}

double CIprfDecoder::CReader::ReadResolution(uint8_t letter, std::string& out_text) {
    const size_t start = m_pos;
    out_text = std::string(ReadField(letter, -1));
    const std::optional<double> value = ResolutionOfText(out_text);
    if (!value) {
        Fail(start + 5, std::string("header field ") + Letter(letter) + ": \"" + out_text +
                            "\" is not a resolution in the form 1200.000000");
    }
    return *value;
}

void CIprfDecoder::CReader::ReadHeader() {
    Header& header = m_summary.header;
    HeaderValues& values = header.values;
    values.height = ReadField32(kFieldHeight);
    values.width = ReadField32(kFieldWidth);
    m_depthOffset = m_base + m_pos;
    const bool hasV = AtField(kFieldV);
    if (hasV) {
        const size_t at = m_pos + 5;
        const uint32_t v = ReadField32(kFieldV);
        if (v != kFieldVValue)
            Fail(at, "header field 'v': value " + Num(v) + ", expected 4");
    }
    values.yResolution = ReadResolution(kFieldYResolution, header.yResolutionText);
    values.xResolution = ReadResolution(kFieldXResolution, header.xResolutionText);
    {
        const size_t at = m_pos + 5;
        const uint8_t u = ReadField8(kFieldU);
        if (u != kFieldUValue)
            Fail(at, "header field 'u': value " + Num(u) + ", expected 0");
    }
    const size_t compressionAt = m_pos + 5;
    header.compression = ReadField8(kFieldCompression);
    if (header.compression != kCompressionPackBits && header.compression != kCompressionZlib)
        Fail(compressionAt, "header field 'b': compression " + Num(header.compression) +
                                ", expected 1 (PackBits) or 2 (zlib)");
    int32_t depth = 1;
    if (hasV) {
        if (!AtField(kFieldContone))
            Fail(m_pos, "expected header field 'f' (1B 28 66) after field 'v', " + Found(3));
        m_depthOffset = m_base + m_pos + 5;
        const uint8_t f = ReadField8(kFieldContone);
        if (f > 1)
            Fail(m_depthOffset - m_base, "header field 'f': value " + Num(f) + ", expected 0 or 1");
        depth = f == 1 ? 8 : 0;
    } else if (AtField(kFieldContone)) {
        Fail(m_pos, "header field 'f' in a file of 1-bit data (it has no field 'v')");
    }
    const uint8_t expectedCompression = depth == 8 ? kCompressionZlib : kCompressionPackBits;
    if (header.compression != expectedCompression) {
        Fail(compressionAt,
             "header field 'b': compression " + Num(header.compression) +
                 (depth == 8 ? " for 8-bit data, expected 2 (zlib)"
                             : " for data that is not 8-bit, expected 1 (PackBits)"));
    }
    const size_t spaceAt = m_pos + 5;
    const std::string_view space = ReadField(kFieldColorSpace, -1);
    if (space == kColorSpaceCmyk)
        values.planes = 4;
    else if (space == kColorSpaceSeparation)
        values.planes = 1;
    else
        Fail(spaceAt,
             "header field 's': \"" + std::string(space) + "\", expected \"CMYK\" or \"S\"");
    ExpectMark(kEndOfHeader, "the end-of-header mark");
    header.length = m_base + m_pos;

    const int32_t wanted = m_decoder ? m_decoder->m_nBitsPerSample : 0;
    if (depth == 0 && wanted != 0) {
        if (wanted == 1 || wanted == 8)
            Fail(m_depthOffset - m_base, "the file holds data of neither 1 nor 8 bits, expected " +
                                             Num(static_cast<uint64_t>(wanted)) + "-bit data");
        depth = wanted;
    } else if (wanted != 0 && wanted != depth) {
        Fail(m_depthOffset - m_base, "the file holds " + Num(static_cast<uint64_t>(depth)) +
                                         "-bit data, expected " +
                                         Num(static_cast<uint64_t>(wanted)) + "-bit data");
    }
    values.bitsPerSample = depth;
    if (depth != 0) {
        m_summary.rowBytes = PlaneRowBytes(values.width, depth);
        m_rowBytesKnown = true;
    }
    m_summary.headerRead = true;
}

void CIprfDecoder::CReader::ReadRows(const RowSink& sink) {
    const HeaderValues& values = m_summary.header.values;
    for (; m_nRow < values.height; ++m_nRow) {
        const uint32_t row = m_nRow;
        if (!m_bInRow) {
            if (!Have(1))
                Fail(m_pos,
                     "the file ends after " + Num(row) + " of " + Num(values.height) + " rows");
            if (At(kEndMark))
                Fail(m_pos, "end mark after " + Num(row) + " of " + Num(values.height) + " rows");
            ExpectMark(kRowMark, "the mark of row " + Num(row));
            m_bInRow = true;
            m_nPlane = 0;
            Commit();
        }
        for (; m_nPlane < values.planes; ++m_nPlane) {
            ReadPlane(row, m_nPlane, sink);
            Commit();
            if (!m_deferred.empty() && BatchFull())
                InflateBatch(sink);
        }
        m_summary.rows = row + 1;
        m_bInRow = false;
    }
    if (!Have(1))
        Fail(m_pos, "the file ends without the end mark");
    ExpectMark(kEndMark, "the end mark after the last row");
    m_summary.endMark = true;
    m_endOffset = m_base + m_pos;
    Commit();
}

void CIprfDecoder::CReader::ReadPlane(uint32_t row, uint32_t plane, const RowSink& sink) {
    const HeaderValues& values = m_summary.header.values;
    const size_t start = m_pos;
    const bool zlib = m_summary.header.compression == kCompressionZlib;
    const bool deferred = zlib && m_bParallel && m_summary.rowBytes <= kBatchBytes;
    if (deferred && m_deferred.empty())
        m_batchStart =
            BatchStart{m_pos, m_start, m_nRow, m_nPlane, m_bInRow, m_endOffset, m_summary};
    const std::string name = PlaneName(row, plane);
    if (!Have(3) || m_p[start] != kEsc ||
        (m_p[start + 1] != kShortRecordOpen && m_p[start + 1] != kLongRecordOpen) ||
        m_p[start + 2] != kPlaneRecordLetter) {
        Fail(start, name + ": expected a plane record (1B 28 70 or 1B 5B 70), " + Found(3));
    }
    const bool isLong = m_p[start + 1] == kLongRecordOpen;
    const size_t prefix = isLong ? kLongRecordPrefix : kShortRecordPrefix;
    if (!Have(prefix))
        Fail(start, name + ": the file ends inside the plane record");
    const uint64_t field = isLong ? GetLE32(m_p + start + 3) : GetLE16(m_p + start + 3);
    if (field == 0)
        Fail(start + 3, name + ": length field 0 (it counts the plane letter)");
    if (isLong && values.bitsPerSample == 1)
        Fail(start, name + ": long plane record in a file of 1-bit data");
    if (isLong && field < kShortRecordLimit)
        Fail(start + 3, name + ": long plane record with length field " + Num(field) +
                            ", which the short form holds");
    const uint8_t expected = PlaneLetter(values.planes, plane);
    const uint8_t letter = m_p[start + prefix - 1];
    if (letter != expected)
        Fail(start + prefix - 1,
             name + ": plane letter " + Letter(letter) + ", expected " + Letter(expected));
    const uint64_t codeLength = field - 1;
    const size_t codeStart = start + prefix;
    if (!Have(prefix + codeLength + 1)) {
        Fail(start, name + ": the plane record announces " + Num(codeLength) +
                        " code bytes and its ';', the file has " + Num(m_size - codeStart) +
                        " bytes left");
    }
    const size_t close = codeStart + codeLength;
    if (m_p[close] != kRecordClose)
        Fail(close,
             name + ": the plane record is not closed by ';' (found " + Hex(m_p + close, 1) + ")");
    const uint8_t* code = m_p + codeStart;
    uint64_t decoded = 0;
    if (deferred) {
        CheckZlibStart(code, codeLength, codeStart);
        m_deferred.push_back(Deferred{code, codeLength, row, plane});
        decoded = m_summary.rowBytes;
    } else {
        decoded = zlib ? DecodeZlib(code, codeLength, codeStart)
                       : DecodePackBits(code, codeLength, codeStart);
    }
    PlaneStatistics& stats = m_summary.planes[plane];
    (isLong ? stats.longRecords : stats.shortRecords) += 1;
    stats.codeBytes += codeLength;
    stats.largestCode = std::max(stats.largestCode, codeLength);
    m_pos = close + 1;
    if (sink && !deferred)
        sink(row, plane, m_decoder->m_row.get(), decoded);
}

void CIprfDecoder::CReader::InflateBatch(const RowSink& sink) {
    if (m_deferred.empty())
        return;
    CIprfDecoder& d = *m_decoder;
    const uint64_t rowBytes = m_summary.rowBytes;
    const size_t n = m_deferred.size();
    if (!d.m_batchRows || n * rowBytes > d.m_nBatchCapacity) {
        // Room for a full batch of these rows (rowBytes <= kBatchBytes: no overflow).
        const uint64_t capacity =
            std::max<uint64_t>(std::min<uint64_t>(kBatchRows * rowBytes, kBatchBytes), kRowSlack);
        d.m_batchRows.reset();
        d.m_batchRows = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        d.m_nBatchCapacity = capacity;
    }
    uint8_t* rows = d.m_batchRows.get();
    m_inflated.assign(n, 0);
    d.m_parallelRun(n, [&](size_t i) {
        const Deferred& record = m_deferred[i];
        libdeflate_decompressor* inflater = ThreadInflater();
        size_t used = 0;
        size_t produced = 0;
        m_inflated[i] =
            inflater &&
            libdeflate_zlib_decompress_ex(inflater, record.code, record.length, rows + i * rowBytes,
                                          rowBytes, &used, &produced) == LIBDEFLATE_SUCCESS &&
            produced == rowBytes && used == record.length;
    });
    if (std::find(m_inflated.begin(), m_inflated.end(), 0) != m_inflated.end())
        throw ReadAgain{};
    if (sink) {
        for (size_t i = 0; i < n; ++i)
            sink(m_deferred[i].row, m_deferred[i].plane, rows + i * rowBytes, rowBytes);
    }
    m_deferred.clear();
    m_batchStart.reset();
}

void CIprfDecoder::CReader::ReadBatchAgain() {
    const BatchStart& at = *m_batchStart;
    m_pos = at.pos;
    m_start = at.start;
    m_nRow = at.row;
    m_nPlane = at.plane;
    m_bInRow = at.inRow;
    m_endOffset = at.endOffset;
    m_summary = at.summary;
    m_deferred.clear();
    m_batchStart.reset();
    m_bParallel = false;
}

uint8_t* CIprfDecoder::CReader::RowBuffer(uint64_t n, uint64_t keep) {
    CIprfDecoder& d = *m_decoder;
    if (n + kRowSlack > d.m_nRowCapacity) {
        uint64_t capacity = std::max<uint64_t>(d.m_nRowCapacity * 2, 4096);
        while (capacity < n + kRowSlack)
            capacity *= 2;
        if (capacity > SIZE_MAX / 2)
            throw std::bad_alloc();
        auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        if (keep > 0)
            std::memcpy(grown.get(), d.m_row.get(), keep);
        d.m_row = std::move(grown);
        d.m_nRowCapacity = capacity;
    }
    return d.m_row.get();
}

void CIprfDecoder::CReader::TakeRowBytes(uint64_t decoded, uint64_t offset) {
    // Some depth b >= 2 other than 8 must give (width x b + 7) / 8 = decoded bytes.
    const uint64_t width = m_summary.header.values.width;
    bool fits = false;
    if (width == 0) {
        fits = decoded == 0;
    } else if (decoded > 0) {
        const uint64_t low = std::max<uint64_t>((8 * decoded - 7 + width - 1) / width, 2);
        const uint64_t high = std::min<uint64_t>(8 * decoded / width, INT32_MAX);
        fits = low <= high && !(low == 8 && high == 8);
    }
    if (!fits)
        Fail(offset, "a plane row of " + Num(decoded) + " bytes fits no depth of a row of " +
                         Num(width) + " pixels");
    m_summary.rowBytes = decoded;
    m_rowBytesKnown = true;
}

uint64_t CIprfDecoder::CReader::DecodePackBits(const uint8_t* code, uint64_t length,
                                               uint64_t offset) {
    // Without a known row length the first plane row may be as long as its code allows.
    const uint64_t limit = m_rowBytesKnown ? m_summary.rowBytes : length * 64;
    const uint64_t initial = std::min<uint64_t>(limit, std::max<uint64_t>(length * 2, 4096));
    uint8_t* out = RowBuffer(initial, 0);
    uint64_t capacity = m_decoder->m_nRowCapacity - kRowSlack;
    uint64_t n = 0;
    uint64_t i = 0;
    while (i < length) {
        const uint8_t control = code[i];
        uint64_t count;
        if (control < 128) {
            count = uint64_t{control} + 1;
            if (length - i - 1 < count)
                Fail(offset + i, "PackBits literal of " + Num(count) +
                                     " bytes runs past the end of the plane row's code");
        } else if (control > 128) {
            count = 257 - uint64_t{control};
            if (length - i < 2)
                Fail(offset + i, "PackBits repeat without its byte at the end of the code");
        } else {
            Fail(offset + i, "PackBits control byte 128");
        }
        if (limit - n < count)
            Fail(offset + i,
                 "PackBits code decodes to more than the row's " + Num(limit) + " bytes");
        if (n + count > capacity) {
            out = RowBuffer(std::min(limit, std::max(2 * capacity, n + count)), n);
            capacity = m_decoder->m_nRowCapacity - kRowSlack;
        }
        if (control < 128) {
            // Short literals are copied as one 16-byte block where both sides have room.
            if (count <= 16 && length - i - 1 >= 16)
                std::memcpy(out + n, code + i + 1, 16);
            else
                std::memcpy(out + n, code + i + 1, count);
            i += 1 + count;
        } else {
            std::memset(out + n, code[i + 1], count);
            i += 2;
        }
        n += count;
    }
    if (!m_rowBytesKnown)
        TakeRowBytes(n, offset);
    else if (n != m_summary.rowBytes)
        Fail(offset, "PackBits code decodes to " + Num(n) + " bytes, the row has " +
                         Num(m_summary.rowBytes));
    return n;
}

void CIprfDecoder::CReader::CheckZlibStart(const uint8_t* code, uint64_t length, uint64_t offset) {
    const uint64_t rowBytes = m_summary.rowBytes;
    if (length < 2)
        Fail(offset, "zlib stream of " + Num(length) + " bytes");
    if (code[0] != 0x78 || code[1] != 0x01)
        Fail(offset,
             "zlib header " + Hex(code, 2) + ", expected 78 01 (deflate, 32 KiB window, level 1)");
    if (rowBytes > kDeflateMaxRatio * (length + 1))
        Fail(offset, "zlib stream of " + Num(length) + " bytes cannot hold the row's " +
                         Num(rowBytes) + " bytes");
}

uint64_t CIprfDecoder::CReader::DecodeZlib(const uint8_t* code, uint64_t length, uint64_t offset) {
    const uint64_t rowBytes = m_summary.rowBytes;
    CheckZlibStart(code, length, offset);
    uint8_t* out = RowBuffer(rowBytes, 0);
    size_t used = 0;
    size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        m_decoder->m_inflater.get(), code, length, out, rowBytes, &used, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
        Fail(offset, "zlib stream holds more than the row's " + Num(rowBytes) + " bytes");
    if (result != LIBDEFLATE_SUCCESS)
        Fail(offset, "zlib stream is damaged (bad deflate data or Adler-32)");
    if (produced != rowBytes)
        Fail(offset, "zlib stream holds " + Num(produced) + " bytes, the row has " + Num(rowBytes));
    if (used != length)
        Fail(offset + used, Num(length - used) + " bytes after the end of the zlib stream");
    return produced;
}

CIprfDecoder::CIprfDecoder(int32_t in_nBitsPerSample)
    : m_nBitsPerSample(in_nBitsPerSample), m_inflater(libdeflate_alloc_decompressor()) {
    if (!m_inflater)
        throw std::bad_alloc();
}

CIprfDecoder::~CIprfDecoder() = default;

void CIprfDecoder::Begin() {
    m_result = Result{};
    m_reader = std::make_unique<CReader>(this, m_result.summary);
    m_pending.clear();
    m_nPendingBase = 0;
    m_nTrailing = 0;
    m_bStopped = false;
}

void CIprfDecoder::ReadPending(const uint8_t* in_pData, size_t in_nSize, bool in_bFinal,
                               const RowSink& sink) {
    // in_pData is either the pending bytes or new bytes while none are pending.
    m_reader->Attach(in_pData, in_nSize, m_nPendingBase, in_bFinal);
    size_t used = 0;
    try {
        used = m_reader->Read(sink);
    } catch (Stop& stop) {
        m_result.violation = std::move(stop.violation);
        m_bStopped = true;
        m_pending.clear();
        return;
    }
    if (m_reader->Done()) {
        // What follows the end mark only counts.
        m_nTrailing += in_nSize - used;
        used = in_nSize;
    }
    m_nPendingBase += used;
    if (in_pData == m_pending.data()) {
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(used));
    } else {
        m_pending.assign(in_pData + used, in_pData + in_nSize);
    }
}

bool CIprfDecoder::Feed(const uint8_t* in_pData, size_t in_nSize, const RowSink& sink) {
    if (!m_reader)
        Begin();
    m_result.summary.fileBytes += in_nSize;
    if (m_bStopped)
        return false;
    if (m_reader->Done()) {
        m_nTrailing += in_nSize;
        return true;
    }
    // The piece that has not all come is completed with as few of the new bytes as it takes
    // (a few more each time, doubling); the rest is read where it lies.
    size_t at = 0;  // the new bytes taken so far
    while (!m_pending.empty() && at < in_nSize && !m_bStopped) {
        const size_t more = std::min(in_nSize - at, std::max<size_t>(m_pending.size(), 4096));
        m_pending.insert(m_pending.end(), in_pData + at, in_pData + at + more);
        at += more;
        ReadPending(m_pending.data(), m_pending.size(), false, sink);
        if (m_pending.size() <= more) {
            // What is left pending are new bytes only.
            at -= m_pending.size();
            m_pending.clear();
            break;
        }
    }
    if (!m_bStopped && at < in_nSize) {
        if (m_reader->Done())
            m_nTrailing += in_nSize - at;
        else
            ReadPending(in_pData + at, in_nSize - at, false, sink);
    }
    return !m_bStopped;
}

Result CIprfDecoder::Finish(const RowSink& sink) {
    if (!m_reader)
        Begin();
    if (!m_bStopped && !m_reader->Done()) {
        const std::vector<uint8_t> rest = std::move(m_pending);
        m_pending.clear();
        ReadPending(rest.data(), rest.size(), true, sink);
    }
    if (!m_bStopped && m_nTrailing > 0)
        m_result.violation =
            Violation{m_reader->EndOffset(), Num(m_nTrailing) + " bytes after the end mark"};
    m_reader.reset();
    m_pending.clear();
    m_pending.shrink_to_fit();
    return std::move(m_result);
}

const Summary& CIprfDecoder::Progress() const {
    return m_result.summary;
}

void CIprfDecoder::SetParallelRun(ParallelRun in_run) {
    m_parallelRun = std::move(in_run);
}

Result CIprfDecoder::Decode(const uint8_t* in_pData, size_t in_nSize, const RowSink& sink) {
    Begin();
    m_result.summary.fileBytes = in_nSize;
    ReadPending(in_pData, in_nSize, true, sink);
    return Finish(sink);
}

Result CIprfDecoder::ReadHeader(const uint8_t* in_pData, size_t in_nSize) {
    Result result;
    CReader reader(nullptr, result.summary);
    reader.Attach(in_pData, in_nSize, 0, true);
    result.summary.fileBytes = in_nSize;
    try {
        reader.ReadHeader();
    } catch (Stop& stop) {
        result.violation = std::move(stop.violation);
    }
    return result;
}

}  // namespace iprf
