// How proofer names are read (the names a host passes, the names phantom proofers are
// listed under), which names are refused, and the one rule that puts a full name together.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/ErrorCodes.h"
#include "frame/Exception.h"
#include "frame/ProoferAddress.h"
#include "frame/ProoferName.h"
#include "platform/HostName.h"
#include "platform/Text.h"

namespace {

using Mode = ProoferName::Mode;

// One name and the parts expected from it. The index counts from 0 while the number after "#"
// counts from 1, and the UI port is the one after the DFE port in every case.
struct NameCase {
    std::u16string name;
    Mode mode;
    std::u16string controller;
    std::u16string prooferPart;
    int index;
    int dfePort;
    int uiPort;
};

// An index chooses the ports in steps of two from 30208: "Lab#3" has index 2, so 30208 + 2 * 2 =
// 30212, and 30213 for the UI. A name with a port leaves the index at 0 and uses the given number
// directly.
TEST(ProoferName, EveryFormIsTakenApart) {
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
        // Negative numbers of any size are the first proofer, read without overflowing.
        {u"ctrl#-9223372036854775808", Mode::ByIndex, u"ctrl", u"", 0, 30208, 30209},
        {u"ctrl#-99999999999999999999999999", Mode::ByIndex, u"ctrl", u"", 0, 30208, 30209},
        {u"ctrl#-0", Mode::ByIndex, u"ctrl", u"", 0, 30208, 30209},
        {u"ctrl#+2", Mode::ByIndex, u"ctrl", u"", 1, 30210, 30211},
        {u"ctrl:000030210", Mode::ByPort, u"ctrl", u"", 0, 30210, 30211},
        {u"Lab#17664", Mode::ByIndex, u"Lab", u"", 17663, 65534, 65535},
        {u"Lab:30300", Mode::ByPort, u"Lab", u"", 0, 30300, 30301},
        {u"10.1.2.3:1", Mode::ByPort, u"10.1.2.3", u"", 0, 1, 2},
        {u"Lab:65534", Mode::ByPort, u"Lab", u"", 0, 65534, 65535},
        // Each separator is looked for in the whole name; the last one found decides.
        {u"Lab/P#2", Mode::ByIndex, u"Lab/P", u"P#2", 1, 30210, 30211},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
        const ProoferName parts = ProoferName::Parse(c.name);
        EXPECT_EQ(parts.mode, c.mode);
        EXPECT_EQ(parts.sController, c.controller);
        EXPECT_EQ(parts.sProoferPart, c.prooferPart);
        EXPECT_EQ(parts.nIndex, c.index);
        EXPECT_EQ(parts.nDfePort, c.dfePort);
        EXPECT_EQ(parts.nUiPort, c.uiPort);
    }
}

// Both ports have to fit into 65535. "Lab:65535" fails because its UI port would be 65536, and
// "Lab#17665" because 30208 + 2 * 17664 is already 65536. Negative ports are refused, unlike
// negative indices, which mean the first proofer.
TEST(ProoferName, BadNumbersAndPortsAreNotFoundWithTheName) {
    const std::vector<std::u16string> names = {
        u"Lab#",
        u"Lab#x",
        u"Lab#2x",
        u"Lab# 2",
        u"Lab:",
        u"Lab:port",
        u"Lab:0",
        u"Lab:-1",
        u"Lab:65535",
        u"Lab:70000",
        u"Lab#17665",
        u"Lab#99999999999999999999",
        u"Lab:1:2",
        u"Lab#2:30400",
        // At and beyond the limits of 64-bit numbers, and what is no decimal number.
        u"ctrl#9223372036854775807",
        u"ctrl#9223372036854775808",
        u"ctrl#18446744073709551617",
        u"ctrl:9223372036854775807",
        u"ctrl:-9223372036854775808",
        u"ctrl:-99999999999999999999",
        u"ctrl#-",
        u"ctrl:+",
        u"ctrl#--1",
        u"ctrl#1-",
        u"ctrl#\uFF11",
    };
    for (const std::u16string& name : names) {
        SCOPED_TRACE(plat::Utf16ToUtf8(name));
        try {
            (void)ProoferName::Parse(name);
            // Gets here only if Parse accepted the name; the loop then goes on with the next one.
            ADD_FAILURE() << "accepted";
        } catch (const CException& e) {
            EXPECT_EQ(e.Code(), ERR_NOT_FOUND);
            // Ends the test if the parameter is missing, because at(0) on the next line needs it
            // to be there.
            ASSERT_EQ(e.Params().count(0), 1u);
            // The exception must carry the whole name as it was passed, not just the number that
            // could not be used.
            EXPECT_EQ(e.Params().at(0), name);
        }
    }
}

// The controller stands alone when the proofer part is empty or equal to it; otherwise a "/" joins
// the two, even after an empty controller.
TEST(ProoferName, JoinNamesTheControllersOwnProoferByTheControllerAlone) {
    struct JoinCase {
        std::u16string controller;
        std::u16string proofer;
        std::u16string full;
    };
    const std::vector<JoinCase> cases = {
        {u"Lab", u"Contone", u"Lab/Contone"},
        {u"Lab", u"", u"Lab"},
        {u"Lab", u"Lab", u"Lab"},
        {u"Lab", u"lab", u"Lab/lab"},  // the same name is the exact same text
        {u"", u"Contone", u"/Contone"},
        {u"", u"", u""},
        {u"Site", u"Remote/P", u"Site/Remote/P"},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.controller + u" + " + c.proofer));
        EXPECT_EQ(ProoferName::Join(c.controller, c.proofer), c.full);
        // The address must build its full name by the same rule as Join, so both are checked
        // against one expected text.
        ProoferAddress address;
        address.sController = c.controller;
        address.sProoferPart = c.proofer;
        EXPECT_EQ(address.FullName(), c.full);
    }
}

// A name without a slash becomes controller and proofer part at once, and the full name then shows
// it only once. For the same reason "Site/Site" comes back as "Site", so a full name can differ
// from the phantom name it was made from.
TEST(ProoferName, PhantomNamesSplitAtTheirFirstSlashOnly) {
    struct PhantomCase {
        std::u16string name;
        std::u16string controller;
        std::u16string prooferPart;
        std::u16string full;
    };
    const std::vector<PhantomCase> cases = {
        {u"Site/P", u"Site", u"P", u"Site/P"},
        {u"Site/Remote/P", u"Site", u"Remote/P", u"Site/Remote/P"},
        {u"Solo", u"Solo", u"Solo", u"Solo"},
        {u"Site\\P", u"Site\\P", u"Site\\P", u"Site\\P"},  // no backslash form
        {u"Site#2", u"Site#2", u"Site#2", u"Site#2"},      // nor an index or a port
        {u"Site/Site", u"Site", u"Site", u"Site"},
    };
    for (const PhantomCase& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.name));
        // Host and port are passed in and must arrive unchanged. The name contributes neither, not
        // even when it contains "#2".
        const ProoferAddress address = ProoferAddress::OfPhantom(c.name, u"10.0.0.7", 30202);
        EXPECT_EQ(address.sController, c.controller);
        EXPECT_EQ(address.sProoferPart, c.prooferPart);
        EXPECT_EQ(address.FullName(), c.full);
        EXPECT_EQ(address.sHost, u"10.0.0.7");
        EXPECT_EQ(address.nDfePort, 30202);
        // A phantom's address has neither a UI port nor an index: 0 and -1 mark them as absent,
        // since 0 would be a valid index.
        EXPECT_EQ(address.nUiPort, 0);
        EXPECT_EQ(address.nIndex, -1);
        EXPECT_TRUE(address.bRemote);
    }
}

TEST(ProoferName, ThisMachineStandsForItsHostNameInPhantomNames) {
    const std::u16string host = plat::LocalHostName();
    // With an empty host name the comparisons below would expect just "/P", so the test stops here
    // instead.
    ASSERT_FALSE(host.empty());
    // For this address the name is put together anew with the host name, so a backslash comes out
    // as a slash and the rest after the first separator is kept.
    EXPECT_EQ(ProoferName::Parse(u"127.0.0.1/P").PhantomName(), host + u"/P");
    EXPECT_EQ(ProoferName::Parse(u"127.0.0.1\\P").PhantomName(), host + u"/P");
    EXPECT_EQ(ProoferName::Parse(u"127.0.0.1/Remote/P").PhantomName(), host + u"/Remote/P");
    // Other controllers' names are looked for as passed, the separator included.
    EXPECT_EQ(ProoferName::Parse(u"Lab\\P").PhantomName(), u"Lab\\P");
    EXPECT_EQ(ProoferName::Parse(u"127.0.0.2/P").PhantomName(), u"127.0.0.2/P");
}

// The index form has no proofer part, so the full name is just the controller and the index is
// what tells the proofers apart. The host is the one given to OfName, not the controller's name.
TEST(ProoferName, AnAddressTakesTheNamesPartsAndTheHost) {
    const ProoferAddress address =
        ProoferAddress::OfName(ProoferName::Parse(u"Lab#3"), u"10.1.2.3");
    EXPECT_EQ(address.sController, u"Lab");
    EXPECT_EQ(address.sProoferPart, u"");
    EXPECT_EQ(address.FullName(), u"Lab");
    EXPECT_EQ(address.sHost, u"10.1.2.3");
    EXPECT_EQ(address.nIndex, 2);
    EXPECT_EQ(address.nDfePort, 30212);
    EXPECT_EQ(address.nUiPort, 30213);
    EXPECT_FALSE(address.bRemote);
    EXPECT_EQ(ProoferAddress::OfName(ProoferName::Parse(u"Lab/Contone"), u"h").FullName(),
              u"Lab/Contone");
}

}  // namespace
