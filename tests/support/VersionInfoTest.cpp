/*
 * Checks how version details are turned into display texts, first from hand-made resources with
 * known contents and then from the resource of the library itself. The first test fixes the rules
 * for picking a translation and joining the texts; the second compares the result with the build
 * constants.
 */
#include "support/LumarVersionInfo.h"

#include <gtest/gtest.h>

#include "BuildInfo.h"
#include "common/DebugOutputCapture.h"
#include "platform/Module.h"
#include "platform/VersionResource.h"

namespace {

plat::VersionResource Resource(std::u16string name, std::u16string comments,
                               std::vector<plat::VersionTranslation> translations = {
                                   {0x409, 0x4B0}}) {
    plat::VersionResource r;
    // Product and file versions share no number at any position, so reading the wrong one shows up
    // in the version text.
    const uint16_t product[4] = {3, 1, 0, 25};
    const uint16_t file[4] = {9, 8, 7, 6};
    for (int i = 0; i < 4; ++i) {
        r.productVersion[i] = product[i];
        r.fileVersion[i] = file[i];
    }
    r.translations = std::move(translations);
    r.productName = std::move(name);
    r.comments = std::move(comments);
    return r;
}

TEST(CLumarVersionInfo, ReadsTheProductVersionAndTexts) {
    const struct {
        plat::VersionResource resource;
        std::u16string productText;
        bool translationFound;
    } cases[] = {
        {Resource(u"Abc", u""), u"Abc", true},
        {Resource(u"Abc", u"Beta"), u"Abc Beta", true},
        {Resource(u"Abc", u"Beta", {{0x407, 0x4B0}, {0x409, 0x4E4}}), u"", false},
        {Resource(u"Abc", u"Beta", {{0x407, 0x4B0}, {0x409, 0x4B0}}), u"Abc Beta", true},
        {Resource(u"Abc", u"Beta", {}), u"", false},
    };
    for (const auto& c : cases) {
        const CLumarVersionInfo info(u"/opt/lib/libx.so", c.resource, 0x409, 0x4B0);
        EXPECT_EQ(info.GetVersionText(), u"3.1.0.25");
        EXPECT_EQ(info.GetProductText(), c.productText);
        EXPECT_EQ(info.IsTranslationFound(), c.translationFound);
        EXPECT_EQ(info.GetFullVersionText(), c.productText + u" v3.1.0.25");
        EXPECT_EQ(info.GetModuleName(), u"/opt/lib/libx.so");
    }
}

TEST(CLumarVersionInfo, DescribesThisLibrary) {
    tavrin_test::DebugOutputCapture capture;
    const CLumarVersionInfo info(0x409, 0x4B0);
    EXPECT_EQ(info.GetModuleName(), plat::GetCurrentModuleFullPath());
    EXPECT_EQ(info.GetModuleName(), GetCurrentModuleFullPath());
    EXPECT_EQ(info.GetModuleName().front(), u'/');
    // The space is expected unconditionally, so this relies on TAVRIN_BUILD_COMMENTS not being
    // empty; as the "Abc" case above shows, empty comments add no space.
    EXPECT_EQ(info.GetProductText(),
              std::u16string(TAVRIN_BUILD_PRODUCT_NAME) + u" " + TAVRIN_BUILD_COMMENTS);
    plat::WLine version;
    version << TAVRIN_BUILD_VERSION_MAJOR << u'.' << TAVRIN_BUILD_VERSION_MINOR << u'.'
            << TAVRIN_BUILD_VERSION_BUILD << u'.' << TAVRIN_BUILD_VERSION_REVISION;
    EXPECT_EQ(info.GetVersionText(), version.str());
    EXPECT_TRUE(capture.Records().empty());
}

}  // namespace
