// The host's proofer list: every name once without regard to letter case, in the order the
// controllers give them, the same list the one-by-one comparison of every name gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "discovery/ControllerInfo.h"
#include "platform/Text.h"

namespace {

TEST(ProoferNameList, HoldsEachNameOnceWithoutRegardToCaseInOrder) {
    CProoferNameList list({u"Lab/B", u"lab/b", u"Lab/A"});
    EXPECT_TRUE(list.Append(u"Lab/C"));
    EXPECT_FALSE(list.Append(u"LAB/a"));
    EXPECT_FALSE(list.Append(u"Lab/C"));
    EXPECT_TRUE(list.Append(u"Lab/\u00C4"));  // only ASCII letters fold
    EXPECT_TRUE(list.Append(u"Lab/\u00E4"));
    EXPECT_TRUE(list.Append(u"Lab/C "));
    EXPECT_EQ(list.Names(), (std::vector<std::u16string>{u"Lab/B", u"Lab/A", u"Lab/C",
                                                         u"Lab/\u00C4", u"Lab/\u00E4", u"Lab/C "}));
    EXPECT_EQ(list.Take().size(), 6u);
    EXPECT_TRUE(list.Names().empty());
    EXPECT_TRUE(list.Append(u"Lab/B"));  // taken: empty again
}

TEST(ProoferNameList, AgreesWithComparingEveryName) {
    // Names that differ in case, in characters next to the letters and in length.
    const std::u16string alphabet = u"aAbBzZ@[`{/ \u00E9\u00C9";
    std::mt19937 random(11);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<size_t> length(0, 4);
    std::vector<std::u16string> linear;
    CProoferNameList list;
    for (int i = 0; i < 5000; ++i) {
        std::u16string name;
        for (size_t n = length(random); n > 0; --n)
            name += alphabet[pick(random)];
        const size_t before = linear.size();
        AppendUniqueName(linear, name);
        EXPECT_EQ(list.Append(name), linear.size() != before) << plat::Utf16ToUtf8(name);
    }
    EXPECT_EQ(list.Names(), linear);
}

}  // namespace
