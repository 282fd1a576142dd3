/*
 * Turns option texts into checked values and throws CUsageError when a text does not fit. Word
 * options share the table lookup in OneOf, while numbers go through std::from_chars and then a
 * range check, so a caller never receives a number outside the stated limits. The readers keep no
 * state and can be called in any order.
 */
#include "Arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "Failure.h"
#include "Text.h"

namespace cli {
namespace {

// Only the typed text goes through Lower, so the names in choices must already be spelled the way
// Lower returns them. The error message lists them in the order given.
template <class Value>
Value OneOf(const std::string& option, const std::string& text,
            const std::vector<std::pair<std::string, Value>>& choices) {
    for (const auto& [name, value] : choices) {
        if (name == Lower(text))
            return value;
    }
    std::string names;
    for (const auto& choice : choices)
        names += (names.empty() ? "" : ", ") + choice.first;
    throw CUsageError(option + " must be one of: " + names);
}

}  // namespace

int ReadApiVersion(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that cannot belong to the number, so the end check
    // is what turns down "5x". An empty text, a leading space or a plus sign sets error instead.
    if (error != std::errc() || end != text.data() + text.size() || value < 2 || value > 10)
        throw CUsageError("--api-version must be a whole number from 2 to 10");
    return value;
}

int ReadLogLevel(const std::string& text) {
    return OneOf<int>("--log-level", text,
                      {{"error", TAVRIN_LOG_LEVEL_ERROR},
                       {"warning", TAVRIN_LOG_LEVEL_WARNING},
                       {"info", TAVRIN_LOG_LEVEL_INFO},
                       {"debug", TAVRIN_LOG_LEVEL_DEBUG},
                       {"trace", TAVRIN_LOG_LEVEL_TRACE}});
}

double ReadTimeout(const std::string& text) {
    double value = -1;
    // from_chars also accepts "inf" and "nan". A NaN would slip past both range comparisons, which
    // are false for it, hence the isfinite test.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // At most a day: beyond that a wait is better ended with Ctrl-C.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < 0 || value > 86400)
        throw CUsageError("--timeout must be a number of seconds from 0 to 86400");
    return value;
}

ListKind ReadListKind(const std::string& text) {
    return OneOf<ListKind>("--kind", text,
                           {{"discovered", ListKind::Discovered},
                            {"phantom", ListKind::Phantom},
                            {"all", ListKind::All}});
}

TAVRIN_GUID ReadProofGuid(const std::string& text) {
    TAVRIN_GUID guid{};
    if (!ParseGuid(text, guid)) {
        throw CUsageError(
            "GUID must be a proof's GUID, such as {5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E31} "
            "(braces optional)");
    }
    return guid;
}

std::string ReadProoferName(const std::string& text, const std::string& what) {
    // Rejects only an empty or blank name; other text is returned as typed, outer spaces included.
    if (text.find_first_not_of(" \t") == std::string::npos)
        throw CUsageError(what + " must name a proofer (\"tavrin list\" shows the names)");
    return text;
}

}  // namespace cli
