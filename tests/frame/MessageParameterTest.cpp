// Parameters in messages: whole up to 2048 characters, longer ones cut to 2048 with "…" at
// the end, never between the halves of a surrogate pair.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "frame/Exception.h"

namespace {

TEST(MessageParameterTest, LongParametersAreCutTo2048Characters) {
    const std::u16string pair = u"\U0001F600";  // two UTF-16 units
    struct Case {
        const char* name;
        std::u16string parameter;
        std::u16string shown;
    };
    const Case cases[] = {
        {"short", u"abc", u"abc"},
        {"2047", std::u16string(2047, u'a'), std::u16string(2047, u'a')},
        {"2048", std::u16string(2048, u'a'), std::u16string(2048, u'a')},
        {"2049", std::u16string(2049, u'a'), std::u16string(2047, u'a') + u"\u2026"},
        {"100000", std::u16string(100000, u'b'), std::u16string(2047, u'b') + u"\u2026"},
        {"pair at the cut", std::u16string(2046, u'c') + pair + u"dd",
         std::u16string(2046, u'c') + u"\u2026"},
        {"pair before the cut", std::u16string(2045, u'c') + pair + u"dd",
         std::u16string(2045, u'c') + pair + u"\u2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatMessageTemplate(u"<{0}>", {{0, c.parameter}}), u"<" + c.shown + u">");
        EXPECT_LE(c.shown.size(), kMaxMessageParameterLength);
    }
    // Every insertion is cut; the template's own text is not.
    const std::u16string longText(5000, u'x');
    EXPECT_EQ(FormatMessageTemplate(u"{0}|{0}", {{0, longText}}).size(), 2 * 2048u + 1);
    // The "Failed: " form of code 1000 without a template cuts each parameter the same way.
    const std::u16string general = CException(ERR_GENERAL, "f.cpp", "F", 1)
                                       .SetParam(0, longText)
                                       .SetParam(1, u"tail")
                                       .GetMessage();
    EXPECT_EQ(general, u"Failed:  " + std::u16string(2047, u'x') + u"\u2026 tail");
}

}  // namespace
