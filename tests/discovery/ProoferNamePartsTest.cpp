// How the registry reads the proofer names a host passes, and which names it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/Proofers.h"
#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "platform/Text.h"

namespace {

using Mode = ProoferNameParts::Mode;

// One name and every field Parse must give for it. Fields that a form does not set are checked
// too: index 0, an empty proofer part and the ports 30208 and 30209.
struct NameCase {
    std::u16string name;
    Mode mode;
    std::u16string controller;
    std::u16string prooferPart;
    int index;
    int dfePort;
    int uiPort;
};

// Without an explicit port, the DFE port is 30208 plus twice the index and the UI port is one
// more. "Lab#3" counts from one, so it has index 2 and ports 30212 and 30213. Numbers below 1 also
// give index 0, and "Lab#17664" is the last that fits, with UI port 65535.
TEST(ProoferNameParts, EveryFormIsTakenApart) {
    const std::vector<NameCase> cases = {
        {u"Lab", Mode::FirstProofer, u"Lab", u"", 0, 30208, 30209},
        {u"Lab/Contone", Mode::ByName, u"Lab", u"Contone", 0, 30208, 30209},
        {u"Lab\\Contone", Mode::ByName, u"Lab", u"Contone", 0, 30208, 30209},
        // The first "/" splits; a backslash only counts when there is no "/".
        {u"Lab/Site\\P", Mode::ByName, u"Lab", u"Site\\P", 0, 30208, 30209},
        {u"Site/Remote/P", Mode::ByName, u"Site", u"Remote/P", 0, 30208, 30209},
        {u"Lab#3", Mode::ByIndex, u"Lab", u"", 2, 30212, 30213},
        {u"Lab#1", Mode::ByIndex, u"Lab", u"", 0, 30208, 30209},
        {u"Lab#0", Mode::ByIndex, u"Lab", u"", 0, 30208, 30209},
        {u"Lab#-4", Mode::ByIndex, u"Lab", u"", 0, 30208, 30209},
        {u"Lab#17664", Mode::ByIndex, u"Lab", u"", 17663, 65534, 65535},
        {u"Lab:30300", Mode::ByPort, u"Lab", u"", 0, 30300, 30301},
        {u"10.1.2.3:1", Mode::ByPort, u"10.1.2.3", u"", 0, 1, 2},
        {u"Lab:65534", Mode::ByPort, u"Lab", u"", 0, 65534, 65535},
        // Each separator is looked for in the whole name; the last one found decides.
        {u"Lab/P#2", Mode::ByIndex, u"Lab/P", u"P#2", 1, 30210, 30211},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
        const ProoferNameParts parts = ProoferNameParts::Parse(c.name);
        EXPECT_EQ(parts.mode, c.mode);
        EXPECT_EQ(parts.sController, c.controller);
        EXPECT_EQ(parts.sProoferPart, c.prooferPart);
        EXPECT_EQ(parts.nIndex, c.index);
        EXPECT_EQ(parts.nDfePort, c.dfePort);
        EXPECT_EQ(parts.nUiPort, c.uiPort);
    }
}

// The whole text after the separator has to be a number, so "2x" and " 2" are refused. The limits
// follow from the port pair: "Lab:65535" would need UI port 65536, and "Lab#17665" would start at
// 65536.
TEST(ProoferNameParts, BadNumbersAndPortsAreNotFoundWithTheName) {
    const std::vector<std::u16string> names = {
        u"Lab#",      u"Lab#x",       u"Lab#2x",    u"Lab# 2",
        u"Lab:",      u"Lab:port",    u"Lab:0",     u"Lab:-1",
        u"Lab:65535", u"Lab:70000",   u"Lab#17665", u"Lab#99999999999999999999",
        u"Lab:1:2",   u"Lab#2:30400",
    };
    for (const std::u16string& name : names) {
        SCOPED_TRACE(plat::Utf16ToUtf8(name));
        try {
            (void)ProoferNameParts::Parse(name);
            // This failure does not end the test, so the remaining names are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), ERR_NOT_FOUND);
            // Checked first because at(0) would throw if the parameter were absent.
            ASSERT_EQ(e.Params().count(0), 1u);
            EXPECT_EQ(e.Params().at(0), name);
        }
    }
}

}  // namespace
