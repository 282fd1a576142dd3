/*
 * Turns bytes into Base64 text held as UTF-16, and such text back into bytes. The encoder class
 * sizes a string, has the raw-buffer routine Base64Encode fill it and keeps the result; its file
 * variant first reads the whole file into memory and then takes the same path. The two decoders
 * share one lookup table but not their rules: one works on a caller's buffer and tolerates bad
 * characters, the other refuses malformed text. The raw-buffer routines report a refusal as a
 * diagnostic record and a return of 0, while the class raises COM errors.
 */
#include "support/Base64Coder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <new>
#include <optional>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileDescriptor.h"
#include "platform/Text.h"
#include "support/DBUG_Functions.h"

namespace {

constexpr char16_t kAlphabet[] =
    u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Digit values end at 63, so 255 cannot be mistaken for one.
constexpr uint8_t kNotInAlphabet = 255;

// The number of Base64 characters of n bytes; nullopt for a length the routines refuse.
std::optional<uint64_t> EncodedLength(uint64_t n) {
    // Checked first so that the arithmetic below cannot overflow, whatever n is.
    if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    // Rounds up to whole groups of 3 bytes: 4 bytes give 4 * (6 / 3) = 8 characters. The largest n
    // accepted is 1610612733, which gives 2147483644.
    const uint64_t length = 4 * ((n + 2) / 3);
    if (length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return std::nullopt;
    return length;
}

// The value of each character code below 128; built once, on first use.
const std::array<uint8_t, 128>& DecodingTable() {
    static const std::array<uint8_t, 128> s_table = [] {
        std::array<uint8_t, 128> table;
        table.fill(kNotInAlphabet);
        for (uint8_t i = 0; i < 64; ++i)
            table[kAlphabet[i]] = i;
        // Lets the lenient decoder read "=" inside the text as a zero digit; the strict one has to
        // test for it separately.
        table[u'='] = 0;
        return table;
    }();
    return s_table;
}

uint32_t DecodedValue(const std::array<uint8_t, 128>& table, char16_t c) {
    // The bound keeps UTF-16 codes of 128 and above from indexing past the table.
    return c < table.size() ? table[c] : kNotInAlphabet;
}

void ReportTooSmall(uint32_t capacity, int32_t srcLen) {
    DBUG_RECORD(DBUG_LEVEL_ERROR, u"Destination buffer (", capacity,
                u") is too small for source buffer (", srcLen, u")");
}

template <class Length>
void ReportInvalidLength(Length srcLen) {
    DBUG_RECORD(DBUG_LEVEL_ERROR, u"Invalid source length (", srcLen, u")");
}

// The signed cast makes an HRESULT with its top bit set, as failures have, come out as a negative
// number.
std::u16string FailureText(plat::HRESULT hr) {
    return plat::ToU16(static_cast<int32_t>(hr));
}

}  // namespace

// Returns the characters written, without the terminating null. A return of 0 means a refusal or
// an empty source.
int32_t Base64Encode(const uint8_t* src, int32_t srcLen, char16_t* dst, uint32_t dstCapacity) {
    DBUG_TRACE_GUARD(guard);
    if (!src) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"pSrc parameter is NULL");
        return 0;
    }
    if (!dst) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"pDst parameter is NULL");
        return 0;
    }
    const std::optional<uint64_t> length =
        srcLen < 0 ? std::nullopt : EncodedLength(static_cast<uint64_t>(srcLen));
    if (!length) {
        ReportInvalidLength(srcLen);
        return 0;
    }
    // One more than the text for the terminating null, so a single source byte needs a capacity of
    // 5.
    if (dstCapacity < *length + 1) {
        ReportTooSmall(dstCapacity, srcLen);
        return 0;
    }
    const size_t n = static_cast<size_t>(srcLen);
    char16_t* out = dst;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = static_cast<uint32_t>(src[i]) << 16 |
                           static_cast<uint32_t>(src[i + 1]) << 8 | src[i + 2];
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
    }
    // One byte left: its 8 bits fill two digits, the second padded with four zero bits. 0x4D gives
    // 19 and 16, hence "TQ==".
    if (n - i == 1) {
        const uint32_t b = src[i];
        *out++ = kAlphabet[b >> 2];
        *out++ = kAlphabet[(b & 3) * 16];
        *out++ = u'=';
        *out++ = u'=';
    } else if (n - i == 2) {
        const uint32_t v = static_cast<uint32_t>(src[i]) << 8 | src[i + 1];
        *out++ = kAlphabet[v >> 10];
        *out++ = kAlphabet[(v >> 4) & 63];
        *out++ = kAlphabet[(v & 15) * 4];
        *out++ = u'=';
    }
    *out = u'\0';
    return static_cast<int32_t>(out - dst);
}

// Returns the bytes written. Characters outside the alphabet do not stop the decoding, so the
// count says nothing about whether the text was well formed.
uint32_t Base64Decode(const char16_t* src, int32_t srcLen, uint8_t* dst, uint32_t dstCapacity) {
    DBUG_TRACE_GUARD(guard);
    if (!src) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"pSrc parameter is NULL");
        return 0;
    }
    if (!dst) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"pDst parameter is NULL");
        return 0;
    }
    if (srcLen < 0) {
        ReportInvalidLength(srcLen);
        return 0;
    }
    const std::array<uint8_t, 128>& table = DecodingTable();
    // Counts whole groups, padding included: "TQ==" demands 3 bytes of capacity although 1 is
    // written.
    const uint64_t needed = (static_cast<uint64_t>(srcLen) + 3) / 4 * 3;
    if (dstCapacity < needed) {
        ReportTooSmall(dstCapacity, srcLen);
        return 0;
    }
    size_t n = static_cast<size_t>(srcLen);
    // Drops trailing padding, so padded and unpadded text decode alike; the tail is then
    // recognised by the number of digits left.
    while (n > 0 && src[n - 1] == u'=')
        --n;

    uint8_t* out = dst;
    size_t i = 0;
    // Additions, not bit operations: a value of 255 spills into its neighbours' bits.
    for (; i + 4 <= n; i += 4) {
        const uint32_t v = (DecodedValue(table, src[i]) << 18) +
                           (DecodedValue(table, src[i + 1]) << 12) +
                           (DecodedValue(table, src[i + 2]) << 6) + DecodedValue(table, src[i + 3]);
        *out++ = static_cast<uint8_t>(v >> 16);
        *out++ = static_cast<uint8_t>(v >> 8);
        *out++ = static_cast<uint8_t>(v);
    }
    // Two digits carry 12 bits, of which the low 4 are filler: "TQ" is 19 * 64 + 16 = 1232, and
    // 1232 >> 4 is 0x4D. A lone leftover digit holds less than a byte and yields nothing.
    if (n - i == 2) {
        const uint32_t v = DecodedValue(table, src[i]) * 64 + DecodedValue(table, src[i + 1]);
        *out++ = static_cast<uint8_t>(v >> 4);
    } else if (n - i == 3) {
        const uint32_t v =
            (DecodedValue(table, src[i]) * 4096 + DecodedValue(table, src[i + 1]) * 64 +
             DecodedValue(table, src[i + 2])) >>
            2;
        *out++ = static_cast<uint8_t>(v >> 8);
        *out++ = static_cast<uint8_t>(v);
    }
    return static_cast<uint32_t>(out - dst);
}

// Clears the output first and fills it at the very end, so a false return leaves it empty. Empty
// text succeeds with no bytes.
bool Base64DecodeStrict(std::u16string_view text, std::vector<uint8_t>& out) {
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    size_t pad = 0;
    // Reading the character before the last is in range, since non-empty text here has at least 4.
    if (!text.empty() && text.back() == u'=')
        pad = text[text.size() - 2] == u'=' ? 2 : 1;
    const std::array<uint8_t, 128>& table = DecodingTable();
    std::vector<uint8_t> bytes(text.size() / 4 * 3 - pad);
    uint8_t* dst = bytes.data();
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is accepted at the end of the last group alone; an "=" in a digit position fails
        // below.
        const size_t digits = last ? 4 - pad : 4;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            uint32_t d = 0;
            if (k < digits) {
                // "=" is no digit here, although the lenient table reads it as 0.
                d = text[i + k] == u'=' ? kNotInAlphabet : DecodedValue(table, text[i + k]);
                if (d == kNotInAlphabet)
                    return false;
            }
            v = v << 6 | d;
        }
        // A padded group's bits beyond its last byte must be zero.
        const uint32_t leftOver = digits == 4 ? 0 : digits == 3 ? 0xFF : 0xFFFF;
        if ((v & leftOver) != 0)
            return false;
        const uint8_t group[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(v)};
        std::copy(group, group + (digits - 1), dst);
        dst += digits - 1;
    }
    out = std::move(bytes);
    return true;
}

void CBase64Encoder::Encode(const uint8_t* bytes, size_t n) {
    DBUG_TRACE_GUARD(guard);
    const std::optional<uint64_t> expected = EncodedLength(n);
    if (!expected) {
        ReportInvalidLength(static_cast<unsigned long long>(n));
        DBUG_ISSUE_COM_ERROR(plat::E_INVALIDARG);
    }
    std::u16string text;
    try {
        // The extra character takes the null Base64Encode writes; the later resize removes it.
        text.resize(static_cast<size_t>(*expected) + 1);
    } catch (const std::bad_alloc&) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"Out of memory");
        DBUG_ISSUE_COM_ERROR(plat::E_OUTOFMEMORY);
    }
    const int32_t encoded = Base64Encode(bytes, static_cast<int32_t>(n), text.data(),
                                         static_cast<uint32_t>(*expected + 1));
    // A refusal returns 0 and so differs from the expected length, except for n = 0, where both
    // are 0 and the text is empty.
    if (static_cast<uint64_t>(encoded) != *expected) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"nBytesEncoded=", encoded, u" != nEncodedCharCount=",
                    static_cast<unsigned long long>(*expected));
        DBUG_ISSUE_COM_ERROR(plat::E_FAIL);
    }
    text.resize(static_cast<size_t>(*expected));
    // The members change after the last check, so a failed call keeps the previous result.
    m_nEncodedLength = static_cast<uint32_t>(*expected);
    m_nSourceLength = static_cast<uint32_t>(n);
    m_sText = std::move(text);
}

// Open, read and allocation failures here return the error code as text in place of Base64; errors
// raised by Encode pass through to the caller.
std::u16string CBase64Encoder::EncodeFileToString(const std::u16string& path) {
    DBUG_TRACE_GUARD(guard);
    const plat::CFileDescriptor file(::open(plat::Utf16ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid()) {
        const uint32_t error = plat::SetLastErrorFromErrno(errno);
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"Failed to open file:", path, u" Errorcode:", error);
        return FailureText(plat::HResultFromWin32(error));
    }
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        // A folder opens for reading here but, as a file, cannot be opened at all.
        const uint32_t error = plat::SetLastErrorFromErrno(S_ISDIR(st.st_mode) ? EISDIR : errno);
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"Failed to open file:", path, u" Errorcode:", error);
        return FailureText(plat::HResultFromWin32(error));
    }
    // A content the encoder cannot take counts as one that cannot be held.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    std::vector<uint8_t> buffer;
    try {
        // Tested before the resize, so an oversized file costs no allocation and ends in the same
        // handler as a failed one.
        if (!EncodedLength(size))
            throw std::bad_alloc();
        // At least one byte, so that an empty file still hands the encoder a buffer.
        buffer.resize(size > 0 ? static_cast<size_t>(size) : 1);
    } catch (const std::bad_alloc&) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"Failed to allocate memory.");
        return FailureText(plat::E_OUTOFMEMORY);
    }
    size_t done = 0;
    // A read may deliver less than asked, so it repeats until the size taken from fstat is
    // reached. An interrupted read is retried; an end of file before that, as when the file has
    // shrunk, becomes E_FAIL below. Bytes appended meanwhile are not read.
    while (done < size) {
        const ssize_t got = ::read(file.Get(), buffer.data() + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    if (done < size) {
        DBUG_RECORD(DBUG_LEVEL_ERROR, u"Failed reading from file:", path);
        return FailureText(plat::E_FAIL);
    }
    // Passes the file's size rather than the buffer's, which is 1 for an empty file.
    Encode(buffer.data(), static_cast<size_t>(size));
    return m_sText;
}
