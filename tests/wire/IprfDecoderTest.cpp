/*
 * Checks the IPRF decoder on files put together in memory, so that each departure sits at a known
 * offset. FileBuilder and the header helpers make a file; Decode reads it whole, or DecodeInPieces
 * passes it through Begin, Feed and Finish. A good file is judged by its rows and summary, a
 * damaged one by the offset and text of its violation. ExpectSameWithBatches takes a reading on
 * one thread as the standard and holds a decoder with a parallel run to it. Decoder objects are
 * reused between readings, so a reading must leave nothing behind for the next.
 */
#include "wire/IprfDecoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Bytes.h"

namespace {

using tavrin_test::Bytes;
using Row = std::vector<uint8_t>;

// Puts a file together piece by piece; at() is where the next piece starts.
class FileBuilder {
  public:
    FileBuilder& Header(const iprf::HeaderValues& values) {
        return Raw(iprf::FormatHeader(values));
    }
    FileBuilder& RowMark() { return Raw(Row(iprf::kRowMark.begin(), iprf::kRowMark.end())); }
    FileBuilder& EndMark() { return Raw(Row(iprf::kEndMark.begin(), iprf::kEndMark.end())); }
    // A plane record; `field` overrides the length field, `longForm` forces the long form.
    FileBuilder& Plane(uint8_t letter, const Row& code, bool longForm = false, int64_t field = -1) {
        // The length field counts the plane letter as well as the code, hence the + 1: two code
        // bytes give 3. A negative `field` means "not given", which keeps 0 usable as a wrong
        // length.
        const uint64_t value = field >= 0 ? static_cast<uint64_t>(field) : code.size() + 1;
        Row record = {0x1B, static_cast<uint8_t>(longForm ? '[' : '('), 'p', 0, 0};
        // The length is stored low byte first, in two bytes, or four in the long form. The letter
        // therefore sits 5 bytes into a short record and the code 6 bytes in; the offsets in the
        // violation cases are counted that way.
        record[3] = static_cast<uint8_t>(value);
        record[4] = static_cast<uint8_t>(value >> 8);
        if (longForm) {
            record.push_back(static_cast<uint8_t>(value >> 16));
            record.push_back(static_cast<uint8_t>(value >> 24));
        }
        record.push_back(letter);
        record.insert(record.end(), code.begin(), code.end());
        record.push_back(';');
        return Raw(record);
    }
    FileBuilder& Raw(const Row& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    size_t at() const { return m_bytes.size(); }
    // Gives out the buffer itself, so a case can change single bytes of a header already written,
    // or cut the end off.
    Row& bytes() { return m_bytes; }

  private:
    Row m_bytes;
};

// The base of the other two header helpers. With these values the formatted header is 78 bytes
// long, and the fixed offsets in the violation cases hold only for it: changing a resolution to
// one with more digits shifts the fields behind it.
iprf::HeaderValues OneBit(uint32_t width = 16, uint32_t height = 2) {
    iprf::HeaderValues v;
    v.width = width;
    v.height = height;
    v.bitsPerSample = 1;
    v.planes = 1;
    v.xResolution = 1200;
    v.yResolution = 600;
    return v;
}

// One row only, so that a single CMYK quartet of plane records makes up the whole image.
iprf::HeaderValues EightBitCmyk(uint32_t width = 4) {
    iprf::HeaderValues v = OneBit(width, 1);
    v.bitsPerSample = 8;
    v.planes = 4;
    return v;
}

// Still one plane, but of a depth that is neither 1 nor 8, so the decoder has to learn the row
// length from the data.
iprf::HeaderValues Sixteen(uint32_t width) {
    iprf::HeaderValues v = OneBit(width, 2);
    v.bitsPerSample = 16;
    return v;
}

// Compresses at level 1, whose stream starts with 78 01, the header the decoder asks for. Another
// level here would make the good 8-bit files fail.
Row Zlib(const Row& row) {
    Row out(compressBound(row.size()));
    // Goes in as the room in `out` and comes back as the bytes written, to which the buffer is
    // then cut.
    uLongf length = out.size();
    EXPECT_EQ(compress2(out.data(), &length, row.data(), row.size(), 1), Z_OK);
    out.resize(length);
    return out;
}

// A correct 1-bit file: two rows of 16 pixels.
FileBuilder GoodOneBit() {
    FileBuilder b;
    // PackBits: control byte FF repeats the next byte 257 - 255 = 2 times, giving the row 00 00.
    // In the second row 01 announces 1 + 1 = 2 literal bytes, 12 34. The codes take 2 + 3 = 5
    // bytes.
    b.Header(OneBit()).RowMark().Plane('S', Bytes({0xFF, 0x00})).RowMark();
    b.Plane('S', Bytes({0x01, 0x12, 0x34})).EndMark();
    return b;
}

// The file fed to a streaming reading in pieces of `piece` bytes.
iprf::Result DecodeInPieces(iprf::CIprfDecoder& decoder, const Row& file, size_t piece,
                            const iprf::RowSink& sink = {}) {
    // `piece` must not be 0, or the loop would not advance. Feeding goes on after a violation,
    // since Feed's outcome is not looked at here; the comparisons hold only if the decoder keeps
    // its first departure until Finish.
    decoder.Begin();
    for (size_t at = 0; at < file.size(); at += piece)
        decoder.Feed(file.data() + at, std::min(piece, file.size() - at), sink);
    return decoder.Finish(sink);
}

// Runs the tasks of a batch on three threads, each taking every third task from the last
// one down, so that rows are inflated out of file order and at the same time.
void OnThreeThreads(size_t count, const std::function<void(size_t)>& task) {
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            // With 7 tasks, thread 0 takes 6, 3, 0, thread 1 takes 5, 2 and thread 2 takes 4, 1:
            // each task runs once. The std::min stops the unsigned `i` from wrapping below 0, and
            // a count of 0 starts no task.
            for (size_t i = count; i > t; i -= std::min(i, size_t{3}))
                task(i - 1 - t);
        });
    for (std::thread& thread : threads)
        thread.join();
}

struct Collected {
    // Row and plane numbers in the order of the calls, so that rows delivered in the wrong order
    // show up even where their bytes are alike.
    std::vector<std::pair<uint32_t, uint32_t>> where;
    std::vector<Row> rows;
    iprf::RowSink Sink() {
        // Holds `this`, so the Collected object must stay in place while the sink is in use. The
        // vectors grow without a lock: even when rows are inflated on several threads, the sink
        // must not be called by two at once.
        return [this](uint32_t row, uint32_t plane, const uint8_t* p, size_t n) {
            where.emplace_back(row, plane);
            rows.emplace_back(p, p + n);
        };
    }
};

// The result of a reading with batches inflated on several threads, whole and in pieces, is
// that of the reading on one thread: rows, summary, departure.
void ExpectSameWithBatches(const Row& file, int32_t bits = 0,
                           std::vector<size_t> pieces = {0, 1, 7, 4093, 65520}) {
    // No parallel run is set on this decoder; its single reading of the whole file is what all the
    // others are measured against.
    iprf::CIprfDecoder alone(bits);
    Collected one;
    const iprf::Result expected = alone.Decode(file.data(), file.size(), one.Sink());
    iprf::CIprfDecoder batched(bits);
    // Set once and kept for all the readings below, so whole and piecewise readings follow each
    // other on one decoder.
    batched.SetParallelRun(OnThreeThreads);
    for (const size_t piece : pieces) {  // 0: whole
        SCOPED_TRACE(piece == 0 ? std::string("whole") : "pieces of " + std::to_string(piece));
        Collected got;
        const iprf::Result result = piece == 0
                                        ? batched.Decode(file.data(), file.size(), got.Sink())
                                        : DecodeInPieces(batched, file, piece, got.Sink());
        // Must agree before the violations are compared: past this point both readings have one or
        // neither has, so neither dereference below can meet an empty violation.
        ASSERT_EQ(result.ok(), expected.ok());
        if (!expected.ok()) {
            EXPECT_EQ(result.violation->offset, expected.violation->offset);
            EXPECT_EQ(result.violation->text, expected.violation->text);
        }
        // Compared for damaged files too: the rows in front of the departure must have reached the
        // sink, and none from behind it, although a batch may already have inflated some of those.
        EXPECT_EQ(got.where, one.where);
        EXPECT_TRUE(got.rows == one.rows);
        const iprf::Summary& s = result.summary;
        EXPECT_EQ(s.rows, expected.summary.rows);
        EXPECT_EQ(s.endMark, expected.summary.endMark);
        EXPECT_EQ(s.fileBytes, expected.summary.fileBytes);
        // Goes over four plane entries whatever the file holds; in a file with one plane the
        // unused entries must agree as well.
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(s.planes[k].shortRecords, expected.summary.planes[k].shortRecords);
            EXPECT_EQ(s.planes[k].longRecords, expected.summary.planes[k].longRecords);
            EXPECT_EQ(s.planes[k].codeBytes, expected.summary.planes[k].codeBytes);
            EXPECT_EQ(s.planes[k].largestCode, expected.summary.planes[k].largestCode);
        }
    }
}

struct Case {
    // Shown through SCOPED_TRACE, so that a failure inside the shared loop tells which case it
    // belongs to.
    const char* name;
    // Builds the file; returns the offset the violation must name.
    std::function<size_t(FileBuilder&)> build;
    std::string text;  // a part of the violation's text
    int32_t bits = 0;  // the depth the decoder is told
};

TEST(IprfDecoderTest, WellFormedFilesAreRead) {
    FileBuilder b = GoodOneBit();
    std::vector<Row> rows;
    iprf::CIprfDecoder decoder;
    const iprf::Result result = decoder.Decode(
        b.bytes().data(), b.bytes().size(),
        [&](uint32_t, uint32_t, const uint8_t* p, size_t n) { rows.emplace_back(p, p + n); });
    ASSERT_TRUE(result.ok()) << iprf::Describe(*result.violation);
    EXPECT_EQ(rows, (std::vector<Row>{Row(2, 0), Bytes({0x12, 0x34})}));
    // Read as the bytes come, one or a few at a time: the same rows and summary.
    for (const size_t piece : {1u, 5u}) {
        // Begun anew for each piece size, as the sink appends; the same decoder that read the file
        // whole now reads it piecewise.
        std::vector<Row> streamed;
        const iprf::Result pieces = DecodeInPieces(
            decoder, b.bytes(), piece, [&](uint32_t, uint32_t, const uint8_t* p, size_t n) {
                streamed.emplace_back(p, p + n);
            });
        ASSERT_TRUE(pieces.ok()) << iprf::Describe(*pieces.violation);
        EXPECT_EQ(streamed, rows);
        EXPECT_EQ(pieces.summary.fileBytes, b.bytes().size());
        EXPECT_EQ(pieces.summary.planes[0].codeBytes, 5u);
        EXPECT_TRUE(pieces.summary.endMark);
    }
    EXPECT_EQ(result.summary.header.xResolutionText, "1200.000000");
    EXPECT_EQ(result.summary.header.values.yResolution, 600.0);
    // 16 pixels of 1 bit make 2 bytes.
    EXPECT_EQ(result.summary.rowBytes, 2u);
    EXPECT_EQ(result.summary.planes[0].shortRecords, 2u);
    EXPECT_EQ(result.summary.planes[0].codeBytes, 5u);
    EXPECT_TRUE(result.summary.endMark);

    // A file of another depth: the row length comes from the first plane row.
    FileBuilder sixteen;
    // Control byte 3 announces 4 literal bytes, which sets the row length to 4: two pixels of 16
    // bits. In the next row FD repeats 9 for 257 - 253 = 4 bytes and so fits.
    sixteen.Header(Sixteen(2)).RowMark().Plane('S', Bytes({3, 1, 2, 3, 4})).RowMark();
    sixteen.Plane('S', Bytes({0xFD, 9})).EndMark();
    const iprf::Result other = decoder.Decode(sixteen.bytes().data(), sixteen.bytes().size());
    ASSERT_TRUE(other.ok()) << iprf::Describe(*other.violation);
    // The header does not yield the real depth of such a file; 0 stands for "neither 1 nor 8
    // bits", although 16 was put in.
    EXPECT_EQ(other.summary.header.values.bitsPerSample, 0);
    EXPECT_EQ(other.summary.rowBytes, 4u);
}

TEST(IprfDecoderTest, EveryViolationIsNamedWithItsOffset) {
    // The cases follow the file from front to back: header fields, marks, plane records, PackBits
    // codes, the end of the file, then zlib rows. A case starts with a well-formed beginning, so
    // that its own fault is the first one met.
    const Case cases[] = {
        {"header cut short",
         [](FileBuilder& b) {
             // The field is cut inside its length, yet the violation names the start of the field
             // and not the end of the file.
             b.Raw(Bytes({0x1B, '(', 'h', 4}));
             return 0;
         },
         "the file ends inside header field 'h'"},
        {"wrong first field",
         [](FileBuilder& b) {
             b.Header(OneBit()).bytes()[2] = 'H';
             return 0;
         },
         "expected header field 'h' (1B 28 68), found 1B 28 48"},
        {"height of 3 bytes",
         [](FileBuilder& b) {
             // A header field is three bytes of introducer, two of length, the value and ';'. The
             // length of 'h' is thus at 3, its value at 5 to 8 and its ';' at 9.
             b.Header(OneBit()).bytes()[3] = 3;
             return 3;
         },
         "value length 3, expected 4"},
        {"width not closed",
         [](FileBuilder& b) {
             // The second field runs from 10 to 19, so 19 is its closing byte.
             b.Header(OneBit()).bytes()[19] = ':';
             return 19;
         },
         "header field 'w' is not closed by ';'"},
        {"resolution without six decimals",
         [](FileBuilder& b) {
             // Written by hand because FormatHeader gives six decimals. Two fields of 10 bytes
             // come first, then 5 bytes up to the value of 'y': 25.
             b.Raw(Bytes({0x1B, '(', 'h', 4,   0,   1,   0,   0,   0,   ';',  0x1B,
                          '(',  'w', 4,   0,   8,   0,   0,   0,   ';', 0x1B, '(',
                          'y',  6,   0,   '1', '2', '0', '0', '.', '0', ';'}));
             return 25;
         },
         "\"1200.0\" is not a resolution in the form 1200.000000"},
        {"u not 0",
         [](FileBuilder& b) {
             b.Header(OneBit()).bytes()[58] = 1;
             return 58;
         },
         "header field 'u': value 1, expected 0"},
        {"zlib for 1-bit data",
         [](FileBuilder& b) {
             // 65 is the value of the compression field. 2 is a known method, but not one for this
             // depth; the next case uses a value that is unknown at any depth.
             b.Header(OneBit()).bytes()[65] = 2;
             return 65;
         },
         "compression 2 for data that is not 8-bit, expected 1 (PackBits)"},
        {"unknown compression",
         [](FileBuilder& b) {
             b.Header(OneBit()).bytes()[65] = 3;
             return 65;
         },
         "compression 3, expected 1 (PackBits) or 2 (zlib)"},
        {"colour space",
         [](FileBuilder& b) {
             b.Header(OneBit()).bytes()[72] = 'T';
             return 72;
         },
         "header field 's': \"T\", expected \"CMYK\" or \"S\""},
        {"no end of header",
         [](FileBuilder& b) {
             b.Header(OneBit()).bytes()[76] = 'j';
             // The mark starts at 74 and its third byte is the changed one; a wrong mark is
             // reported at its start.
             return 74;
         },
         "expected the end-of-header mark (1B 28 69 3B), found 1B 28 6A 3B"},
        {"f without v",
         [](FileBuilder& b) {
             Row h = iprf::FormatHeader(OneBit());
             // The field before ends at 66 and the colour space begins at 67, so the extra field
             // stands between two good ones and is refused for its presence alone.
             h.insert(h.begin() + 67, {0x1B, '(', 'f', 1, 0, 0, ';'});
             b.Raw(h);
             return 67;
         },
         "header field 'f' in a file of 1-bit data"},
        {"depth not as expected",
         [](FileBuilder& b) {
             // The only case that tells the decoder a depth. The header itself is acceptable, as
             // the other 16-bit files here show, where the depth is left at 0.
             b.Header(Sixteen(2));
             return 82;
         },
         "the file holds data of neither 1 nor 8 bits, expected 8-bit data", 8},
        {"wrong row mark",
         [](FileBuilder& b) {
             b.Header(OneBit());
             const size_t at = b.at();
             b.Raw(Bytes({0x1B, '(', 'R', ';'}));
             return at;
         },
         "expected the mark of row 0 (1B 28 72 3B), found 1B 28 52 3B"},
        {"end mark too early",
         [](FileBuilder& b) {
             b.Header(OneBit()).RowMark().Plane('S', Bytes({0xFF, 0}));
             // Taken before the piece at fault is added, here and below, so that the expected
             // offset is counted from the start of that piece.
             const size_t at = b.at();
             b.EndMark();
             return at;
         },
         "end mark after 1 of 2 rows"},
        {"file ends after a row",
         [](FileBuilder& b) {
             b.Header(OneBit()).RowMark().Plane('S', Bytes({0xFF, 0}));
             return b.at();
         },
         "the file ends after 1 of 2 rows"},
        {"wrong plane letter",
         [](FileBuilder& b) {
             b.Header(OneBit()).RowMark();
             const size_t at = b.at();
             b.Plane('C', Bytes({0xFF, 0}));
             return at + 5;
         },
         "row 0 plane S: plane letter 'C', expected 'S'"},
        {"length field 0",
         [](FileBuilder& b) {
             b.Header(OneBit()).RowMark();
             const size_t at = b.at();
             // The letter alone already counts 1, so 0 is below the smallest possible length.
             b.Plane('S', {}, false, 0);
             return at + 3;
         },
         "length field 0"},
        {"long form in a 1-bit file",
         [](FileBuilder& b) {
             b.Header(OneBit()).RowMark();
             const size_t at = b.at();
             // Refused for its form, which the second byte shows, so the offset is that of the
             // record and not of its length field.
             b.Plane('S', Bytes({0xFF, 0}), true);
             return at;
         },
         "long plane record in a file of 1-bit data"},
        {"record past the end",
         [](FileBuilder& b) {
             b.Header(OneBit()).RowMark();
             const size_t at = b.at();
             // A field of 40 means the letter and 39 code bytes. Behind the letter the file has
             // only FF 00 and ';', the 3 bytes in the message.
             b.Plane('S', Bytes({0xFF, 0}), false, 40);
             return at;
         },
         "announces 39 code bytes and its ';', the file has 3 bytes left"},
        {"record not closed",
         [](FileBuilder& b) {
             b.Header(OneBit()).RowMark();
             const size_t at = b.at();
             // A field of 3 covers the letter and two code bytes, so the ';' is due at 5 + 1 + 2 =
             // 8, where the third code byte 07 stands. The row mark behind it keeps the file long
             // enough for this check to be reached.
             b.Plane('S', Bytes({0xFF, 0, 7}), false, 3).RowMark();
             return at + 8;
         },
         "the plane record is not closed by ';' (found 07)"},
        {"control byte 128",
         [](FileBuilder& b) {
             b.Header(OneBit()).RowMark();
             const size_t at = b.at();
             b.Plane('S', Bytes({0x80, 0, 0xFF, 0}));
             return at + 6;
         },
         "PackBits control byte 128"},
        {"literal past the code",
         [](FileBuilder& b) {
             b.Header(OneBit()).RowMark();
             const size_t at = b.at();
             // 02 asks for 3 literal bytes and only 2 are in the code; the offset is that of the
             // control byte.
             b.Plane('S', Bytes({0x02, 1, 2}));
             return at + 6;
         },
         "PackBits literal of 3 bytes runs past the end"},
        {"code for too many bytes",
         [](FileBuilder& b) {
             b.Header(OneBit()).RowMark();
             const size_t at = b.at();
             // 00 01 gives one byte, then FF 02 would give two more: 3 for a row of 2. The second
             // control byte is at fault, two bytes into the code, hence 6 + 2.
             b.Plane('S', Bytes({0x00, 1, 0xFF, 2}));
             return at + 8;
         },
         "PackBits code decodes to more than the row's 2 bytes"},
        {"code for too few bytes",
         [](FileBuilder& b) {
             b.Header(OneBit()).RowMark();
             const size_t at = b.at();
             // Nothing in the code is wrong by itself, only its total, so the offset is that of
             // the code's first byte.
             b.Plane('S', Bytes({0x00, 1}));
             return at + 6;
         },
         "PackBits code decodes to 1 bytes, the row has 2"},
        {"no end mark",
         [](FileBuilder& b) {
             b = GoodOneBit();
             auto& bytes = b.bytes();
             // The end mark is 4 bytes long. at() is asked after the cut, so it gives the
             // shortened file's size.
             bytes.erase(bytes.end() - 4, bytes.end());
             return b.at();
         },
         "the file ends without the end mark"},
        {"bytes after the end mark",
         [](FileBuilder& b) {
             b = GoodOneBit();
             const size_t at = b.at();
             b.Raw(Bytes({0, 0}));
             return at;
         },
         "2 bytes after the end mark"},
        {"zlib header of another level",
         [](FileBuilder& b) {
             b.Header(EightBitCmyk()).RowMark();
             Row code = Zlib(Row(4, 9));
             // 78 9C is a valid zlib header too, so zlib alone would accept this stream; the
             // decoder has to compare the two bytes itself.
             code[1] = 0x9C;
             const size_t at = b.at();
             b.Plane('C', code);
             return at + 6;
         },
         "zlib header 78 9C, expected 78 01"},
        {"zlib check sum",
         [](FileBuilder& b) {
             b.Header(EightBitCmyk()).RowMark();
             Row code = Zlib(Row(4, 9));
             // The last byte belongs to the Adler-32 check sum: the data still inflates to the
             // right 4 bytes, and only the sum tells the damage.
             code.back() ^= 1;
             const size_t at = b.at();
             b.Plane('C', code);
             return at + 6;
         },
         "zlib stream is damaged"},
        {"zlib row too short",
         [](FileBuilder& b) {
             b.Header(EightBitCmyk()).RowMark();
             const size_t at = b.at();
             b.Plane('C', Zlib(Row(3, 9)));
             return at + 6;
         },
         "zlib stream holds 3 bytes, the row has 4"},
        {"zlib row too long",
         [](FileBuilder& b) {
             b.Header(EightBitCmyk()).RowMark();
             const size_t at = b.at();
             b.Plane('C', Zlib(Row(5, 9)));
             return at + 6;
         },
         "zlib stream holds more than the row's 4 bytes"},
        {"bytes after the zlib stream",
         [](FileBuilder& b) {
             b.Header(EightBitCmyk()).RowMark();
             Row code = Zlib(Row(4, 9));
             // The length of the stream before the stray byte is added; the violation must point
             // at that byte, not at the start of the code.
             const size_t end = code.size();
             code.push_back(0);
             const size_t at = b.at();
             b.Plane('C', code);
             return at + 6 + end;
         },
         "1 bytes after the end of the zlib stream"},
        {"long form where the short one holds",
         [](FileBuilder& b) {
             b.Header(EightBitCmyk()).RowMark();
             const size_t at = b.at();
             // The long form is allowed at this depth, but this code is so short that its length
             // fits the two-byte field. The offset is therefore that of the length field.
             b.Plane('C', Zlib(Row(4, 9)), true);
             return at + 3;
         },
         "row 0 plane C: long plane record with length field"},
        {"second plane letter",
         [](FileBuilder& b) {
             b.Header(EightBitCmyk()).RowMark().Plane('C', Zlib(Row(4, 9)));
             const size_t at = b.at();
             b.Plane('Y', Zlib(Row(4, 9)));
             return at + 5;
         },
         "row 0 plane M: plane letter 'Y', expected 'M'"},
        {"row that fits no depth",
         [](FileBuilder& b) {
             b.Header(Sixteen(8)).RowMark();
             const size_t at = b.at();
             // F9 repeats 0 for 257 - 249 = 8 bytes, which over 8 pixels would be 8 bits each, a
             // depth this header has already ruled out.
             b.Plane('S', Bytes({0xF9, 0}));
             return at + 6;
         },
         "a plane row of 8 bytes fits no depth of a row of 8 pixels"},
        {"rows of two lengths",
         [](FileBuilder& b) {
             b.Header(Sixteen(2)).RowMark().Plane('S', Bytes({0xFD, 0})).RowMark();
             const size_t at = b.at();
             // The first row decoded to 257 - 253 = 4 bytes and fixed the length; this one gives
             // 257 - 254 = 3.
             b.Plane('S', Bytes({0xFE, 0}));
             return at + 6;
         },
         "PackBits code decodes to 3 bytes, the row has 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileBuilder b;
        // Must run before b.bytes() is read, as it fills the builder and returns the offset in one
        // go.
        const size_t offset = c.build(b);
        iprf::CIprfDecoder decoder(c.bits);
        const iprf::Result result = decoder.Decode(b.bytes().data(), b.bytes().size());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.violation->offset, offset) << result.violation->text;
        EXPECT_NE(result.violation->text.find(c.text), std::string::npos) << result.violation->text;
        // The same first departure when the file comes in pieces.
        for (const size_t piece : {1u, 3u, 64u}) {
            const iprf::Result pieces = DecodeInPieces(decoder, b.bytes(), piece);
            ASSERT_FALSE(pieces.ok()) << "pieces of " << piece;
            EXPECT_EQ(pieces.violation->offset, result.violation->offset) << piece;
            EXPECT_EQ(pieces.violation->text, result.violation->text) << piece;
            // The number of rows counted before the departure must not depend on how the file was
            // cut.
            EXPECT_EQ(pieces.summary.rows, result.summary.rows) << piece;
        }
        ExpectSameWithBatches(b.bytes(), c.bits);
    }
}

// An 8-bit file of 300 rows of 1000 pixels (several batches), well-formed and with one
// damaged row deep inside a batch or at its edges: inflated in batches on several threads,
// it gives the rows, summary and first departure of a reading on one thread.
TEST(IprfDecoderTest, BatchesOnSeveralThreadsReadAsOneThreadDoes) {
    constexpr uint32_t kWidth = 1000;
    constexpr uint32_t kHeight = 300;
    const auto build = [&](uint32_t badRow, const std::function<void(Row&)>& spoil) {
        FileBuilder b;
        b.Header(EightBitCmyk(kWidth));
        for (uint32_t r = 0; r < kHeight; ++r) {
            b.RowMark();
            for (uint32_t k = 0; k < 4; ++k) {
                Row row(kWidth);
                // Differs by row and plane, so that a mixed-up row cannot pass for another: at x =
                // 10, r = 1, k = 2 it is 30 + 7 + 3 = 40.
                for (uint32_t x = 0; x < kWidth; ++x)
                    row[x] = static_cast<uint8_t>((x * (k + 1) + r * 7 + (x * x >> 5)) & 0xFF);
                Row code = Zlib(row);
                // `spoil` is called only here. A `badRow` of kHeight is never reached by `r`,
                // which is why the well-formed file can be built with an empty function.
                if (r == badRow && k == 2)
                    spoil(code);
                // A code of 0xFFFF bytes and its letter would need a length of 0x10000, one more
                // than two bytes hold; from there on the long form is due.
                b.Plane(static_cast<uint8_t>("CMYK"[k]), code, code.size() >= 0xFFFF);
            }
        }
        b.EndMark();
        // Returned by value, so the bytes outlive the builder.
        return b.bytes();
    };
    const std::vector<size_t> pieces = {0, 4093, 65520};
    ExpectSameWithBatches(build(kHeight, {}), 0, pieces);
    const std::function<void(Row&)> spoils[] = {
        [](Row& code) { code[code.size() - 1] ^= 1; },  // the Adler-32
        [](Row& code) { code.push_back(0); },           // a byte after the stream
        [](Row& code) { code[1] = 0x9C; },              // the header of another level
    };
    // The first and last row are among them, where there is nothing before or behind the damage
    // that could hide a wrong row count.
    for (const uint32_t badRow : {0u, 63u, 64u, 150u, kHeight - 1})
        for (const auto& spoil : spoils) {
            SCOPED_TRACE("row " + std::to_string(badRow));
            ExpectSameWithBatches(build(badRow, spoil), 0, pieces);
        }
}

TEST(IprfDecoderTest, ReadHeaderStopsAtTheEndOfHeader) {
    FileBuilder b = GoodOneBit();
    const iprf::Result header = iprf::CIprfDecoder::ReadHeader(b.bytes().data(), b.bytes().size());
    ASSERT_TRUE(header.ok());
    // The fields take 10 + 10 + 16 + 17 + 7 + 7 + 7 bytes and the end-of-header mark 4. The rows
    // behind it must not count.
    EXPECT_EQ(header.summary.header.length, 78u);
    EXPECT_EQ(header.summary.header.values.width, 16u);
    EXPECT_EQ(header.summary.header.values.bitsPerSample, 1);
}

}  // namespace
