// Base64 decoding of received text, and the encoder it must agree with. The input is decoded
// as text (one code unit per byte, then one per byte pair) into a buffer of exactly the size
// the decoder asks for; it is also encoded and decoded back, which must give the input.
#include <cstdint>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "support/Base64Coder.h"

namespace {

// Bytes a text of n characters decodes to at most.
uint32_t DecodeCapacity(size_t n) {
    return static_cast<uint32_t>((n + 3) / 4 * 3);
}

void CheckDecode(std::u16string_view text) {
    const uint32_t capacity = DecodeCapacity(text.size());
    // Exactly the size asked for (one byte for an empty text, so the buffer exists).
    std::vector<uint8_t> out(capacity > 0 ? capacity : 1);
    const uint32_t n =
        Base64Decode(text.data(), static_cast<int32_t>(text.size()), out.data(), capacity);
    FUZZ_CHECK(n <= capacity);
    // Every full group gives three bytes; "=" padding and a last lone character give none.
    FUZZ_CHECK(n <= text.size() / 4 * 3 + 2);
    // One byte short of the size asked for is refused.
    if (capacity > 0)
        FUZZ_CHECK(Base64Decode(text.data(), static_cast<int32_t>(text.size()), out.data(),
                                capacity - 1) == 0);
}

void CheckRoundTrip(const uint8_t* data, size_t size) {
    const size_t length = 4 * ((size + 2) / 3);
    std::vector<char16_t> text(length + 1);
    const int32_t encoded = Base64Encode(data, static_cast<int32_t>(size), text.data(),
                                         static_cast<uint32_t>(text.size()));
    FUZZ_CHECK(static_cast<size_t>(encoded) == length);
    FUZZ_CHECK(text[length] == 0);

    CBase64Encoder encoder;
    encoder.Encode(data, size);
    FUZZ_CHECK(encoder.GetText() == std::u16string_view(text.data(), length));
    FUZZ_CHECK(encoder.GetSourceLength() == size);

    const uint32_t capacity = DecodeCapacity(length);
    std::vector<uint8_t> back(capacity > 0 ? capacity : 1);
    const uint32_t n = Base64Decode(text.data(), encoded, back.data(), capacity);
    FUZZ_CHECK(n == size);
    FUZZ_CHECK(std::equal(data, data + size, back.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CheckDecode(tavrin_fuzz::View(tavrin_fuzz::WidenBytes(data, size)));
    CheckDecode(tavrin_fuzz::View(tavrin_fuzz::PairsToUnits(data, size)));
    CheckRoundTrip(data, size);
    return 0;
}
