// The configuration format: the built-in lab, defaults, and what a file may not say.
#include <gtest/gtest.h>

#include "BuiltInLab.h"
#include "ConfigError.h"
#include "SimConfig.h"
#include "platform/Xml.h"
#include "wire/MessageHeader.h"

namespace simtest {
namespace {

// Prepares the XML layer before each test, as ParseConfigText reads XML. The parameterized tests
// below inherit this set-up.
class ConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { plat::XmlInitialize(); }
};

TEST_F(ConfigTest, BuiltInLabIsTheDocumentedLab) {
    const sim::SimConfig lab = sim::BuiltInLab();
    // The sizes are asserted, not just expected, here and below, because the lines that follow
    // index into these lists and must not run on a shorter one.
    ASSERT_EQ(lab.controllers.size(), 2u);
    const auto& p17 = lab.controllers[0];
    EXPECT_EQ(p17.csdPort, 30202);
    EXPECT_TRUE(p17.table);
    ASSERT_EQ(p17.proofers.size(), 2u);
    EXPECT_EQ(p17.proofers[0].protocol, 17);
    EXPECT_EQ(p17.proofers[0].capabilities.family, u"Tollmere");
    EXPECT_EQ(p17.proofers[1].capabilities.family, u"Corvane");
    EXPECT_EQ(p17.proofers[1].dfePort, 30210);
    ASSERT_EQ(p17.phantoms.size(), 1u);
    // The phantom's name has to contain a slash; the rest of the name is left open.
    EXPECT_NE(p17.phantoms[0].name.find('/'), std::string::npos);
    const auto& p16 = lab.controllers[1];
    EXPECT_FALSE(p16.table);
    ASSERT_EQ(p16.proofers.size(), 1u);
    EXPECT_EQ(p16.proofers[0].protocol, 16);
    EXPECT_EQ(p16.proofers[0].name, p16.name) << "a table-less controller is its proofer";
    EXPECT_EQ(p16.proofers[0].dfePort, 30208);
    EXPECT_NE(p16.address, p17.address);
}

TEST_F(ConfigTest, DefaultsFollowTheProoferNumbering) {
    // The first proofer gives nothing but its name, and the second also asks for an automatic
    // dfePort, so one document covers both the numbered ports and the exception.
    const auto config = sim::ParseConfigText(
        "<Simulator><Controller name=\"C\"><Proofer name=\"A\"/><Proofer name=\"B\" "
        "dfePort=\"auto\"/></Controller></Simulator>");
    const auto& controller = config.controllers[0];
    EXPECT_EQ(controller.address, "127.0.0.1");
    EXPECT_EQ(controller.csdPort, 30202);
    EXPECT_EQ(controller.seq, 1);
    EXPECT_FALSE(controller.mac.empty());
    // Each proofer takes two consecutive ports by its position: 30208 and 30209 for the first,
    // 30210 and 30211 for the second.
    EXPECT_EQ(controller.proofers[0].dfePort, 30208);
    EXPECT_EQ(controller.proofers[0].uiPort, 30209);
    // Writing auto replaces only the dfePort by the marker kAutoPort. The uiPort keeps the number
    // that its position gives, 30211.
    EXPECT_EQ(controller.proofers[1].dfePort, sim::kAutoPort);
    EXPECT_EQ(controller.proofers[1].uiPort, 30211);
    EXPECT_FALSE(controller.proofers[0].capabilities.mediaConfigurations)
        << "a section not written is not sent";
}

TEST_F(ConfigTest, FaultsCarryTheirBodyKeyAndType) {
    // The three faults cover a body written as child elements, one written as an attribute, and
    // none at all.
    const auto config = sim::ParseConfigText(
        "<Simulator><Controller name=\"C\">"
        "<Fault exchange=\"status\" kind=\"reply\"><R><Proof status=\"lost\"/></R></Fault>"
        "<Fault exchange=\"any\" kind=\"wrongType\" type=\"PRFS\" key=\"0\" body=\"\"/>"
        "<Fault exchange=\"any\" kind=\"cut\" bytes=\"20\"/>"
        "</Controller></Simulator>");
    const auto& faults = config.controllers[0].faults;
    ASSERT_EQ(faults.size(), 3u);
    // The child element is kept as XML text, tags included, not just its text content.
    EXPECT_EQ(faults[0].fault.body, "<R><Proof status=\"lost\"/></R>");
    // The four characters in the file are turned into the numeric type that the wire header uses.
    EXPECT_EQ(faults[1].fault.type, msg::kTypePRFS);
    EXPECT_EQ(faults[1].fault.key, 0u);
    EXPECT_EQ(faults[1].fault.body, "");
    EXPECT_EQ(faults[2].fault.bytes, 20);
    // With neither a body attribute nor a child element, the body stays unset.
    EXPECT_FALSE(faults[2].fault.body);
}

// One refused configuration. The text should break a single rule, so that the message shows which
// check refused it.
struct BadConfig {
    // Also becomes the suffix of the test's name, so it must be unique in the list and made of
    // letters and digits only.
    const char* name;
    const char* text;
    // A part of the expected error text, not the whole of it, so the wording around it may change.
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadConfig. Without it a failure would show the struct as raw bytes.
void PrintTo(const BadConfig& value, std::ostream* out) {
    *out << value.name;
}

// Uses WithParamInterface because ConfigTest already derives from testing::Test; TestWithParam
// would bring in that base a second time.
class BadConfigTest : public ConfigTest, public ::testing::WithParamInterface<BadConfig> {};

TEST_P(BadConfigTest, IsRefusedWithItsReason) {
    // A try block instead of EXPECT_THROW, since the text of the error is checked as well as its
    // type. An exception of another type is not caught here and GoogleTest reports it as a
    // failure.
    try {
        sim::ParseConfigText(GetParam().text);
        // Reached only when parsing succeeds. FAIL records the failure and returns, so the handler
        // below does not run.
        FAIL() << "accepted";
    } catch (const sim::ConfigError& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().message), std::string::npos)
            << error.what();
    }
}

// Limits are tested one step outside: a proofer name of 33 bytes where 32 are allowed, and a
// partial header of 16 bytes where 15 is the most. Cases about duplicates keep the other values
// apart, so that only the intended clash remains: the two proofers P and p have different ports,
// and the two controllers sharing a mac have different addresses. The lambda at the end names each
// test after its case.
INSTANTIATE_TEST_SUITE_P(
    Files, BadConfigTest,
    ::testing::Values(
        BadConfig{"NotXml", "<Simulator>", "not a well-formed"},
        BadConfig{"WrongRoot", "<Lab/>", "<Simulator>"},
        BadConfig{"TypoAttribute",
                  "<Simulator><Controller name=\"C\"><Proofer name=\"P\"><MediaConfigurations>"
                  "<MediaConfiguration isCalibratd=\"true\"/></MediaConfigurations></Proofer>"
                  "</Controller></Simulator>",
                  "unknown attribute 'isCalibratd'"},
        BadConfig{"TwoProofersWithoutTable",
                  "<Simulator><Controller name=\"C\" table=\"false\"><Proofer/><Proofer/>"
                  "</Controller></Simulator>",
                  "exactly one"},
        BadConfig{"LongProoferName",
                  "<Simulator><Controller name=\"C\"><Proofer "
                  "name=\"123456789012345678901234567890123\"/></Controller></Simulator>",
                  "1 to 32 bytes"},
        BadConfig{"SameNameInOtherCase",
                  "<Simulator><Controller name=\"C\"><Proofer name=\"P\" dfePort=\"1\"/>"
                  "<Proofer name=\"p\" dfePort=\"2\"/></Controller></Simulator>",
                  "two proofers"},
        BadConfig{"BadAddress",
                  "<Simulator><Controller name=\"C\" address=\"localhost\"/></Simulator>",
                  "dotted IPv4"},
        BadConfig{"PortOutOfRange",
                  "<Simulator><Controller name=\"C\" csdPort=\"70000\"/></Simulator>",
                  "0 to 65535"},
        BadConfig{"UnknownFaultKind",
                  "<Simulator><Controller name=\"C\"><Fault exchange=\"status\" kind=\"explode\"/>"
                  "</Controller></Simulator>",
                  "unknown fault kind"},
        BadConfig{"FaultKindForDatagram",
                  "<Simulator><Controller name=\"C\"><Fault exchange=\"discovery\" "
                  "kind=\"wrongKey\"/></Controller></Simulator>",
                  "does not apply"},
        BadConfig{"ReplyWithoutBody",
                  "<Simulator><Controller name=\"C\"><Fault exchange=\"status\" kind=\"reply\"/>"
                  "</Controller></Simulator>",
                  "needs the body"},
        BadConfig{"TwoBodies",
                  "<Simulator><Controller name=\"C\"><Fault exchange=\"status\" kind=\"reply\" "
                  "body=\"x\"><R/></Fault></Controller></Simulator>",
                  "not more"},
        BadConfig{"TypeOfThreeCharacters",
                  "<Simulator><Controller name=\"C\"><Fault exchange=\"any\" kind=\"wrongType\" "
                  "type=\"PRF\"/></Controller></Simulator>",
                  "four characters"},
        BadConfig{"LongPartialHeader",
                  "<Simulator><Controller name=\"C\"><Fault exchange=\"any\" "
                  "kind=\"partialHeader\" bytes=\"16\"/></Controller></Simulator>",
                  "1 to 15"},
        BadConfig{"DuplicateMac",
                  "<Simulator><Controller name=\"A\" mac=\"M\"/><Controller name=\"B\" mac=\"M\" "
                  "address=\"127.0.0.2\"/></Simulator>",
                  "mac text"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
