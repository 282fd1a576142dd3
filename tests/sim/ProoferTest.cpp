// The proofers' DFE ports: capabilities of both protocols, proof status, pushes after a
// change, and the types a proofer does not serve.
#include "ProtocolIds.h"
#include "SimClient.h"

namespace simtest {
namespace {

using msg::kServiceBRSQ;
using msg::kTypePCAP;
using msg::kTypePRFS;

// Each test gets its own running simulator with the test lab from SimClient.cpp, so the expected
// values below are the attributes written in that configuration. Tests open connections with Dfe()
// and do most capability round trips through AskCapabilities.
class ProoferTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // tested here before a simulator is started.
        if (!HasFatalFailure())
            StartSim();
    }
    // Does one request and reply, and checks that the reply repeats the service, key and type of
    // the request. The checks are non-fatal because a fatal gtest assertion cannot be used in a
    // function that returns a value. Without a reply the caller gets a document with the root
    // "None", so its look-ups fail as expectations and no empty optional is dereferenced.
    plat::XmlDocument AskCapabilities(TcpClient& client, uint32_t key, std::string_view body) {
        client.Send(kServiceBRSQ, key, kTypePCAP, body);
        auto reply = client.Receive();
        EXPECT_TRUE(reply);
        if (!reply)
            return plat::XmlDocument::Create(u"None");
        EXPECT_EQ(reply->header.service, kServiceBRSQ);
        EXPECT_EQ(reply->header.key, key);
        EXPECT_EQ(reply->header.type, kTypePCAP);
        return reply->Document();
    }
};

TEST_F(ProoferTest, Protocol17AnswerCarriesTheIdentifierAndTheConfiguredCapabilities) {
    TcpClient client = Dfe("Contone");
    // Both identifiers go over one connection, and each must come back unchanged in its own
    // answer.
    for (auto identifier : {sim::kOlderProtocolGuid, sim::kNewerProtocolGuid}) {
        const auto document =
            AskCapabilities(client, 3, CapabilitiesRequest(identifier).Serialize());
        const auto root = document.Root();
        EXPECT_EQ(root.AttributeOr(u"protocolVersion", u""), identifier);
        const auto proofer = root.Find(u"Proofer");
        EXPECT_EQ(proofer.AttributeOr(u"family", u""), u"Tollmere");
        EXPECT_EQ(proofer.AttributeOr(u"product", u""), u"T24");
        EXPECT_EQ(proofer.AttributeOr(u"friendlyName", u""), u"Contone");
        EXPECT_EQ(proofer.AttributeOr(u"controllerName", u""), u"Alpha");
        const auto media = root.Find(u"MediaConfigurations/MediaConfiguration");
        EXPECT_EQ(media.AttributeOr(u"guid", u""), u"{00000000-0000-0000-0000-000000000001}");
        EXPECT_EQ(media.AttributeOr(u"resHeight", u""), u"360");
        EXPECT_EQ(root.Find(u"Layouts").AttributeOr(u"defaultLayout", u""),
                  u"{00000000-0000-0000-0000-000000000021}");
        EXPECT_EQ(root.Find(u"Layouts/Layout").AttributeOr(u"cellWidth", u""), u"11.69");
        EXPECT_FALSE(root.Find(u"ICCProfiles")) << "not configured, not sent";
    }
    EXPECT_TRUE(m_sim->Violations().empty());
}

// The lab sets acceptsNewerIdentifier="false" for "Halftone". The newer identifier still gets an
// answer with the Proofer element, only without "protocolVersion"; the older one, sent next on the
// same connection, is echoed.
TEST_F(ProoferTest, ProoferThatKnowsOnlyTheOlderIdentifierIgnoresTheNewer) {
    TcpClient client = Dfe("Halftone");
    auto document =
        AskCapabilities(client, 1, CapabilitiesRequest(sim::kNewerProtocolGuid).Serialize());
    EXPECT_FALSE(document.Root().HasAttribute(u"protocolVersion"));
    EXPECT_EQ(document.Root().Find(u"Proofer").AttributeOr(u"family", u""), u"Corvane");
    document = AskCapabilities(client, 2, CapabilitiesRequest(sim::kOlderProtocolGuid).Serialize());
    EXPECT_EQ(document.Root().AttributeOr(u"protocolVersion", u""), sim::kOlderProtocolGuid);
}

// Protocol 16 answers a bare request (the protocol-16 monitor's) and a compatibility request
// alike: with the Workflow document and no "protocolVersion".
TEST_F(ProoferTest, Protocol16AnswersTheWorkflowDocument) {
    // Beta's proofer has no name in the lab, so it is looked up by the empty string.
    TcpClient client = Dfe("", "Beta");
    for (const std::string& body :
         {std::string(), CapabilitiesRequest(sim::kOlderProtocolGuid).Serialize()}) {
        const auto document = AskCapabilities(client, 9, body);
        const auto root = document.Root();
        EXPECT_FALSE(root.HasAttribute(u"protocolVersion"));
        EXPECT_FALSE(root.Find(u"Proofer"));
        const auto pcts = root.Find(u"Workflow/ColorZone").Children(u"PCT");
        // Fatal, because the lines below index both elements.
        ASSERT_EQ(pcts.size(), 2u);
        EXPECT_EQ(pcts[0].AttributeOr(u"DCPType", u""), u"Calibrated");
        EXPECT_EQ(pcts[0].Find(u"ColorKey").AttributeOr(u"media", u""), u"Gloss");
        // This entry is configured as resWidth 720 and resHeight 360, which are joined with a
        // capital X. The second entry is configured as resolution="600x300" and comes out as
        // written, with its small x.
        EXPECT_EQ(pcts[0].Find(u"ColorKey").AttributeOr(u"resolution", u""), u"720X360");
        EXPECT_EQ(pcts[1].AttributeOr(u"DCPType", u""), u"Baseline");
        EXPECT_EQ(pcts[1].Find(u"ColorKey").AttributeOr(u"resolution", u""), u"600x300");
        const auto templates = root.Find(u"Workflow/SheetTemplates");
        EXPECT_EQ(templates.AttributeOr(u"defaultTemplate", u""),
                  u"{00000000-0000-0000-0000-000000000041}");
        const auto sheet = templates.Find(u"SheetTemplate");
        EXPECT_EQ(sheet.AttributeOr(u"name", u""), u"Tabloid");
        // The lab sets requiresProfileInfo="true" on this layout, so its absence shows that the
        // protocol 16 answer leaves the attribute out.
        EXPECT_FALSE(sheet.HasAttribute(u"requiresProfileInfo"));
    }
    EXPECT_TRUE(m_sim->Violations().empty());
}

TEST_F(ProoferTest, StatusComesFromTheStateTable) {
    TcpClient client = Dfe("Contone");
    // Asks for one proof and joins the answer as "status/progress", for example "printing/40", so
    // that one comparison covers both. A missing reply gives an empty string, which equals none of
    // the expected values.
    auto status = [&](std::u16string_view guid, uint32_t key) {
        client.Send(kServiceBRSQ, key, kTypePRFS, StatusRequest(guid));
        auto reply = client.Receive();
        EXPECT_TRUE(reply);
        if (!reply)
            return std::u16string();
        EXPECT_EQ(reply->header.type, kTypePRFS);
        EXPECT_EQ(reply->header.key, key);
        const auto document = reply->Document();
        const auto proof = document.Root().Find(u"Proof");
        EXPECT_EQ(proof.AttributeOr(u"guid", u""), guid);
        return proof.AttributeOr(u"status", u"") + u"/" + proof.AttributeOr(u"progress", u"");
    };
    const std::u16string known = u"{00000000-0000-0000-0000-000000000031}";
    EXPECT_EQ(status(known, 1), u"printing/40");
    // Changes the entry while the client stays connected; the next query must see the new state
    // without reconnecting.
    m_sim->SetProofState("Alpha", "Contone", {known, u"printed", u"100"});
    EXPECT_EQ(status(known, 2), u"printed/100");
    // A guid that is not in the table is answered normally, with the guid echoed and progress 0,
    // and not with an Error element.
    EXPECT_EQ(status(u"{00000000-0000-0000-0000-0000000000FF}", 3), u"notFound/0");

    // StatusRequest builds one ProofName and one Proof. Taking the first away makes the request
    // malformed, which must give both an Error reply and exactly one recorded violation.
    auto bad = StatusRequest(known);
    bad.Root().Find(u"ProofName").Remove();
    client.Send(kServiceBRSQ, 4, kTypePRFS, bad);
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Document().Root().Find(u"Error").AttributeOr(u"errorNumber", u""), u"2");
    EXPECT_EQ(CountViolations("one <ProofName> and one <Proof>"), 1u);
}

TEST_F(ProoferTest, ChangesArePushedToProtocol17Askers) {
    TcpClient asker = Dfe("Contone");
    TcpClient poller = Dfe("Contone");
    // AskCapabilities waits for the reply, so both requests are answered and read before the
    // change is made. The next message on either connection can then only be a push.
    AskCapabilities(asker, 1, CapabilitiesRequest(sim::kNewerProtocolGuid).Serialize());
    AskCapabilities(poller, 1, "");  // the older protocol polls and gets no pushes

    // The update holds a media section and nothing else, so the checks below can tell a replaced
    // section from an untouched one.
    sim::Capabilities update = sim::Capabilities::Read(
        plat::XmlDocument::Parse("<X><MediaConfigurations><MediaConfiguration guid=\"{A}\" "
                                 "media=\"New\"/></MediaConfigurations></X>")
            .Root());
    m_sim->SetCapabilities("Alpha", "Contone", update);
    auto push = asker.Receive();
    ASSERT_TRUE(push);
    // A push answers no request and carries key 0, while the asker's own request had key 1.
    EXPECT_EQ(push->header.key, 0u);
    EXPECT_EQ(push->header.service, kServiceBRSQ);
    const auto document = push->Document();
    EXPECT_EQ(document.Root().Name(), u"ProoferCapabilitiesResponse");
    EXPECT_EQ(document.Root().AttributeOr(u"protocolVersion", u""), sim::kNewerProtocolGuid);
    const auto media = document.Root().Find(u"MediaConfigurations").Children();
    // One entry means that the new section replaced the configured "Gloss" entry; had it been
    // added, there would be two.
    ASSERT_EQ(media.size(), 1u);
    EXPECT_EQ(media[0].AttributeOr(u"media", u""), u"New");
    EXPECT_TRUE(document.Root().Find(u"Layouts")) << "sections not updated stay";
    // A passing check waits out its whole time-out, hence 200 ms in place of the default 5000.
    EXPECT_FALSE(poller.Receive(200));
}

TEST_F(ProoferTest, UnservedTypesAreRefusedWithoutViolation) {
    // Protocol-16 proofers have no status query.
    TcpClient client = Dfe("", "Beta");
    client.Send(kServiceBRSQ, 5, msg::kTypePRFS, "<ProofStatusRequest/>");
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.type, msg::kTypePRFS);
    EXPECT_EQ(reply->Document().Root().Find(u"Error").AttributeOr(u"errorNumber", u""), u"3");
    // Has to stand before the next request, which does record a violation.
    EXPECT_TRUE(m_sim->Violations().empty());

    // An unknown type is still answered, but unlike the status query above it counts as a
    // violation.
    client.Send(kServiceBRSQ, 6, msg::FourCC("ABCD"), "");
    ASSERT_TRUE(client.Receive());
    EXPECT_EQ(CountViolations("is not one a client sends here"), 1u);
}

}  // namespace
}  // namespace simtest
