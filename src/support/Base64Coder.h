// Base64 (the standard alphabet, "=" padding, no line breaks) of byte buffers and files.
//
// The buffer routines report faults with a 0 result and an Error record of the diagnostic
// facility; CBase64Encoder raises COM errors. Lengths are checked in 64-bit arithmetic:
// negative lengths and lengths whose Base64 text would not fit a signed 32-bit count are
// refused ("Invalid source length (<n>)").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes the Base64 text of `srcLen` bytes and a NUL into `dst` (capacity in characters, the
// NUL included: 4 * ((srcLen + 2) / 3) + 1 are needed). Returns the number of characters
// before the NUL; 0 on failure.
int32_t Base64Encode(const uint8_t* src, int32_t srcLen, char16_t* dst, uint32_t dstCapacity);

// Decodes `srcLen` characters into `dst` (capacity in bytes: ((srcLen + 3) / 4) * 3 are
// needed). Trailing "=" are dropped; a last single character is ignored. Characters outside
// the alphabet (codes of 128 and above included) are not rejected: they count as the value
// 255 and corrupt their group. Returns the number of bytes written; 0 on failure.
uint32_t Base64Decode(const char16_t* src, int32_t srcLen, uint8_t* dst, uint32_t dstCapacity);

// Decodes a text in the strict form: a multiple of four characters of the alphabet, "=" only
// as the one or two last characters, the bits a padded group leaves over all zero. Replaces
// `out` with the bytes; false (and `out` empty) for any other text. An empty text gives no
// bytes. Throws std::bad_alloc when the bytes cannot be held.
bool Base64DecodeStrict(std::u16string_view text, std::vector<uint8_t>& out);

// Keeps the Base64 text of the last buffer it encoded.
class CBase64Encoder {
  public:
    // Encodes `n` bytes. Raises E_INVALIDARG for a length the encoder cannot take,
    // E_OUTOFMEMORY when the text cannot be allocated, E_FAIL when the encoding is short.
    void Encode(const uint8_t* bytes, size_t n);

    // The Base64 text of a file's whole content. Never raises for file problems: a file that
    // cannot be opened, held or read gives the failure text of its HRESULT instead, the
    // HRESULT as a signed decimal number ("-2147024894" for a missing file).
    std::u16string EncodeFileToString(const std::u16string& path);

    uint32_t GetEncodedLength() const { return m_nEncodedLength; }
    uint32_t GetSourceLength() const { return m_nSourceLength; }
    const std::u16string& GetText() const { return m_sText; }

  private:
    uint32_t m_nEncodedLength = 0;
    uint32_t m_nSourceLength = 0;
    std::u16string m_sText;
};
