// The numbers of "#n" and ":port" names at and beyond the limits of 64-bit integers: read
// without overflow, negative indices clamped to the first proofer, everything else outside
// the ports refused with the name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/ProoferName.h"
#include "platform/Text.h"

namespace {

TEST(ProoferNameNumbers, NegativeIndicesOfAnySizeAreTheFirstProofer) {
    for (const std::u16string name :
         {u"ctrl#-9223372036854775808", u"ctrl#-9223372036854775807", u"ctrl#-1", u"ctrl#-0",
          u"ctrl#-99999999999999999999999999999999", u"ctrl#+1"}) {
        SCOPED_TRACE(plat::Utf16ToUtf8(name));
        const ProoferName parts = ProoferName::Parse(name);
        EXPECT_EQ(parts.mode, ProoferName::Mode::ByIndex);
        EXPECT_EQ(parts.sController, u"ctrl");
        EXPECT_EQ(parts.nIndex, 0);
        EXPECT_EQ(parts.nDfePort, 30208);
        EXPECT_EQ(parts.nUiPort, 30209);
    }
}

TEST(ProoferNameNumbers, NumbersOutsideThePortsAreNotFoundWithTheName) {
    const std::vector<std::u16string> names = {
        u"ctrl#9223372036854775807",
        u"ctrl#9223372036854775808",
        u"ctrl#18446744073709551617",
        u"ctrl:9223372036854775807",
        u"ctrl:9223372036854775808",
        u"ctrl:-9223372036854775808",
        u"ctrl:-99999999999999999999",
        u"ctrl#-",
        u"ctrl:+",
        u"ctrl#--1",
        u"ctrl#1-",
        u"ctrl#\uFF11",  // a full-width digit is no digit
        u"ctrl:65535",
        u"ctrl#17665",
    };
    for (const std::u16string& name : names) {
        SCOPED_TRACE(plat::Utf16ToUtf8(name));
        try {
            (void)ProoferName::Parse(name);
            ADD_FAILURE() << "accepted";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), ERR_NOT_FOUND);
            ASSERT_EQ(e.Params().count(0), 1u);
            EXPECT_EQ(e.Params().at(0), name);
        }
    }
}

TEST(ProoferNameNumbers, TheLastPortsAreStillTaken) {
    EXPECT_EQ(ProoferName::Parse(u"ctrl:65534").nUiPort, 65535);
    EXPECT_EQ(ProoferName::Parse(u"ctrl#17664").nDfePort, 65534);
    EXPECT_EQ(ProoferName::Parse(u"ctrl:000030210").nDfePort, 30210);
}

}  // namespace
