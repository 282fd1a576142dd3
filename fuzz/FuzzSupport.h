// What every fuzz target shares: a private, throw-away process environment, the check that
// turns a broken property into a finding, text made from input bytes, a walk over parsed
// documents, and a stream that hands a byte string to a socket reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Xml.h"

namespace tavrin_fuzz {

// Once per process, before the first input: a fresh temporary folder (removed at exit) holds
// the settings root and the data folder, the DOM is initialised, every log level is enabled
// and every line and diagnostic record is built and dropped. Calling it again is harmless.
void InitializeEnvironment();

// The private data folder of InitializeEnvironment.
const std::string& DataDirectory();

// Reports a broken property of the code under test and aborts, so the fuzzer keeps the input.
[[noreturn]] void Fail(const char* file, int line, const char* what);
#define FUZZ_CHECK(condition)                                    \
    do {                                                         \
        if (!(condition))                                        \
            ::tavrin_fuzz::Fail(__FILE__, __LINE__, #condition); \
    } while (0)

// Text made from input bytes: one code unit per byte (reaches every ASCII pattern cheaply),
// or one little-endian code unit per byte pair (reaches surrogates and everything else; a
// last odd byte is dropped). The vectors are exactly as long as the text, so a reader that
// runs past its end is caught.
std::vector<char16_t> WidenBytes(const uint8_t* data, size_t size);
std::vector<char16_t> PairsToUnits(const uint8_t* data, size_t size);
inline std::u16string_view View(const std::vector<char16_t>& units) {
    return {units.data(), units.size()};
}

// Reads everything a parsed document offers (names, attributes, texts, children down to a
// depth limit, the serialisation) and checks that what the serialiser writes parses again.
void WalkDocument(const plat::XmlDocument& document);

// Makes the stream socket descriptor `fd` the reading end of a fresh socket pair that holds
// exactly `size` bytes followed by the end of the stream. The descriptor number stays the
// same, so an object that owns it reads the new stream. At most kMaxFeedBytes.
inline constexpr size_t kMaxFeedBytes = 65536;
void FeedDescriptor(int fd, const uint8_t* data, size_t size);

// Hands up to `maxTexts` texts of an input, separated by NUL bytes (a document cannot contain
// one), to `use`.
template <class Use>
void ForEachText(const uint8_t* data, size_t size, size_t maxTexts, Use&& use) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    for (size_t n = 0; n < maxTexts && !rest.empty(); ++n) {
        const size_t end = rest.find('\0');
        use(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
}

// Parses up to `maxDocuments` documents of an input (ForEachText) and hands each one that is
// well-formed to `use`; the others are refused by the connection before anything else sees
// them.
template <class Use>
void ForEachDocument(const uint8_t* data, size_t size, size_t maxDocuments, Use&& use) {
    ForEachText(data, size, maxDocuments, [&](std::string_view text) {
        plat::XmlDocument document;
        try {
            document = plat::XmlDocument::Parse(text);
        } catch (const plat::XmlParseError&) {
            return;
        }
        use(document);
    });
}

}  // namespace tavrin_fuzz
