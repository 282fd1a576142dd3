// The CSD service of a controller: versionCheck, the phantom list, phantom capabilities and
// their pushes, and what it does with requests a client should not send.
#include "ProtocolIds.h"
#include "SimClient.h"

namespace simtest {
namespace {

using msg::kServiceCSDP;
using msg::kTypeXREQ;

// Checks the CSD service through real client connections to the running lab. The tests send
// requests, compare the answer's header and XML with what was asked, and change the lab through
// m_sim while connections stay open to see later lists and pushes follow. Requests that break a
// rule come from a table, each row pairing a spoiled body or header with a piece of the violation
// text it must leave behind. The last test covers how a connection may end.
class CsdTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        if (!HasFatalFailure())
            StartSim();
    }
};

TEST_F(CsdTest, VersionCheckAcceptsOnlyTheCsdProtocol) {
    TcpClient client = Csd();
    client.Send(kServiceCSDP, 41, kTypeXREQ, VersionCheck(sim::kCsdProtocolGuid));
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->header.service, kServiceCSDP);
    // The answer repeats the nKey of the request, which is how a client tells which request it
    // belongs to.
    EXPECT_EQ(reply->header.key, 41u);
    EXPECT_EQ(reply->header.type, kTypeXREQ);
    EXPECT_EQ(reply->Document().Root().AttributeOr(u"status", u""), u"true");

    // Goes out on the same connection: a refused protocol is an ordinary answer with status false
    // and does not end the connection.
    client.Send(kServiceCSDP, 42, kTypeXREQ, VersionCheck(sim::kNewerProtocolGuid));
    reply = client.Receive();
    ASSERT_TRUE(reply);
    const auto document = reply->Document();
    const auto root = document.Root();
    EXPECT_EQ(root.AttributeOr(u"status", u""), u"false");
    // The error text names the refused guid.
    EXPECT_NE(root.AttributeOr(u"errorText", u"").find(sim::kNewerProtocolGuid),
              std::u16string::npos);
    client.Quit(kServiceCSDP);
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(m_sim->Violations().empty()) << "an unknown protocol is no client fault";
}

// Asks for the phantom list on an open connection and returns the names in the order of the
// answer. Without an answer the result is empty, which fails the caller's comparison, since each
// caller expects at least one name.
std::vector<std::u16string> PhantomNames(TcpClient& client, uint32_t key) {
    client.Send(kServiceCSDP, key, kTypeXREQ, ListPhantoms());
    std::vector<std::u16string> names;
    if (auto reply = client.Receive()) {
        const auto document = reply->Document();
        const auto root = document.Root();
        EXPECT_EQ(root.AttributeOr(u"status", u""), u"true");
        for (const auto& proofer : root.Children(u"Proofer"))
            names.push_back(proofer.AttributeOr(u"name", u""));
    }
    return names;
}

TEST_F(CsdTest, PhantomListFollowsChanges) {
    TcpClient client = Csd();
    EXPECT_EQ(PhantomNames(client, 1), std::vector<std::u16string>{u"Site/Remote"});
    sim::PhantomConfig other;
    other.name = "Far/Other";
    // Changed behind the client's back while it stays connected; the next list must show the new
    // phantom after the existing one.
    m_sim->AddPhantom("Alpha", other);
    EXPECT_EQ(PhantomNames(client, 2), (std::vector<std::u16string>{u"Site/Remote", u"Far/Other"}));
    // Removing the first phantom leaves only the later one, again without a new connection.
    m_sim->RemovePhantom("Alpha", "Site/Remote");
    EXPECT_EQ(PhantomNames(client, 3), std::vector<std::u16string>{u"Far/Other"});
}

TEST_F(CsdTest, PhantomCapabilitiesAreAnsweredAndPushedToTheAsker) {
    TcpClient asker = Csd();
    TcpClient bystander = Csd();
    // Asks in lower case for the phantom configured as "Site/Remote", so the lookup has to ignore
    // case.
    asker.Send(kServiceCSDP, 7, kTypeXREQ, GetCapabilities(u"site/remote"));
    auto reply = asker.Receive();
    ASSERT_TRUE(reply);
    auto document = reply->Document();
    EXPECT_EQ(document.Root().Name(), u"ProoferCapabilitiesResponse");
    EXPECT_EQ(document.Root().AttributeOr(u"status", u""), u"true");
    // The phantom's name is split at the slash: "Site" becomes the controller name and "Remote"
    // the friendly name.
    EXPECT_EQ(document.Root().Find(u"Proofer").AttributeOr(u"friendlyName", u""), u"Remote");
    EXPECT_EQ(document.Root().Find(u"Proofer").AttributeOr(u"controllerName", u""), u"Site");
    // Present but empty is different from absent: this section is sent without children, while
    // Layouts is left out altogether.
    EXPECT_TRUE(document.Root().Find(u"MediaConfigurations"));
    EXPECT_TRUE(document.Root().Find(u"MediaConfigurations").Children().empty());
    EXPECT_FALSE(document.Root().Find(u"Layouts")) << "a section not configured is not sent";

    sim::Capabilities update;
    update.family = u"Corvane";
    // Nothing is requested here; the change alone has to make the server send.
    m_sim->SetPhantomCapabilities("Alpha", "Site/Remote", update);
    auto push = asker.Receive();
    ASSERT_TRUE(push);
    // A push belongs to no request, so it carries nKey 0. That cannot be confused with an answer,
    // because a request with nKey 0 is itself a violation.
    EXPECT_EQ(push->header.key, 0u);
    EXPECT_EQ(push->header.service, kServiceCSDP);
    document = push->Document();
    EXPECT_EQ(document.Root().Name(), u"ProoferCapabilitiesResponse");
    EXPECT_EQ(document.Root().Find(u"Proofer").AttributeOr(u"family", u""), u"Corvane");
    // The asker already has its push, so one for the bystander would be due by now. The bystander
    // is connected but has sent no request.
    EXPECT_FALSE(bystander.Receive(200)) << "only connections that asked get pushes";

    // An unknown phantom gives status false, and the connection that received the push still
    // answers.
    asker.Send(kServiceCSDP, 8, kTypeXREQ, GetCapabilities(u"Nowhere/None"));
    reply = asker.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Document().Root().AttributeOr(u"status", u""), u"false");
}

// One row of the table: what to send and which violation it must cause. The message type is not
// part of it, because each row is sent as XREQ.
struct BadCsdRequest {
    const char* name;
    uint32_t service;
    uint32_t key;
    // A plain function pointer, so the lambdas in the table cannot capture anything. The body is
    // built when the test runs, not when the table is set up.
    std::string (*body)();
    // A piece of the expected violation text, chosen so that exactly one recorded violation
    // contains it.
    const char* violation;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of its raw bytes.
void PrintTo(const BadCsdRequest& value, std::ostream* out) {
    *out << value.name;
}

class BadCsdRequestTest : public CsdTest, public ::testing::WithParamInterface<BadCsdRequest> {};

TEST_P(BadCsdRequestTest, IsRecordedAndAnsweredWithAnError) {
    TcpClient client = Csd();
    client.Send(GetParam().service, GetParam().key, kTypeXREQ, GetParam().body());
    auto reply = client.Receive();
    ASSERT_TRUE(reply);
    // The nKey comes back even when it is the thing at fault, as in the row with nKey 0.
    EXPECT_EQ(reply->header.key, GetParam().key);
    const auto document = reply->Document();
    const auto root = document.Root();
    EXPECT_EQ(root.AttributeOr(u"status", u""), u"false");
    EXPECT_NE(root.AttributeOr(u"errorText", u"").find(u"Invalid request"), std::u16string::npos);
    // Exactly one, so a bad request that is recorded twice fails as well.
    EXPECT_EQ(CountViolations(GetParam().violation), 1u);
}

// Takes the document by value, so the table can pass a fresh one or move in one that it has just
// changed.
std::string Serialized(plat::XmlDocument document) {
    return document.Serialize();
}

// Each row starts from a proper request and spoils one thing, so the violation can be traced to
// that. NotWellFormed leaves the root element open.
INSTANTIATE_TEST_SUITE_P(
    Requests, BadCsdRequestTest,
    ::testing::Values(
        BadCsdRequest{
            "LowerCaseGuid", kServiceCSDP, 1,
            [] { return Serialized(VersionCheck(u"{7f3464b0-3361-4dc4-8086-8d7653e67885}")); },
            "registry form"},
        BadCsdRequest{"MissingGuid", kServiceCSDP, 1,
                      [] {
                          // The guid given here does not matter, since the attribute is removed on
                          // the next line.
                          auto document = VersionCheck(u"x");
                          document.Root().RemoveAttribute(u"protocolGuid");
                          return Serialized(std::move(document));
                      },
                      "lacks the attribute protocolGuid"},
        BadCsdRequest{"ExtraAttribute", kServiceCSDP, 1,
                      [] {
                          auto document = ListPhantoms();
                          document.Root().SetAttribute(u"extra", u"1");
                          return Serialized(std::move(document));
                      },
                      "unexpected attribute extra"},
        BadCsdRequest{"UnknownType", kServiceCSDP, 1,
                      [] {
                          auto document = ListPhantoms();
                          // The document stays well-formed; only the request type is one the
                          // service does not offer.
                          document.Root().SetAttribute(u"type", u"format");
                          return Serialized(std::move(document));
                      },
                      "no request of the CSD service"},
        BadCsdRequest{"NoBody", kServiceCSDP, 1, [] { return std::string(); },
                      "without a document"},
        BadCsdRequest{"WrongService", msg::kServiceBRSQ, 1,
                      [] { return Serialized(ListPhantoms()); }, "service code \"BRSQ\""},
        BadCsdRequest{"KeyZero", kServiceCSDP, 0, [] { return Serialized(ListPhantoms()); },
                      "nKey 0"},
        BadCsdRequest{"NotWellFormed", kServiceCSDP, 1,
                      [] { return std::string("<Request type=\"listPhantomProofers\">"); },
                      "not a well-formed document"},
        BadCsdRequest{"Doctype", kServiceCSDP, 1,
                      [] {
                          // This text is well-formed XML with a proper root, so the document type
                          // declaration alone must get it refused, with the same violation as
                          // broken XML.
                          return std::string(
                              "<?xml version=\"1.0\"?><!DOCTYPE Request [<!ENTITY e \"x\">]>"
                              "<Request type=\"listPhantomProofers\"/>");
                      },
                      "not a well-formed document"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CsdTest, GoodbyeMustBeQuitWithCook) {
    {
        TcpClient client = Csd();
        // Sends the right message type under the service code of ordinary requests. The server
        // still closes, but records the wrong code.
        client.Send(kServiceCSDP, 1, msg::kTypeQUIT, "");
        EXPECT_TRUE(client.WaitClosed());
    }
    {
        TcpClient client = Csd();
        client.Send(kServiceCSDP, 2, kTypeXREQ, ListPhantoms());
        // Waiting for the answer makes sure the server has dealt with this connection before the
        // client drops it at the end of the block.
        ASSERT_TRUE(client.Receive());
    }  // closed without "QUIT"
    // The server notices a dropped connection in its own time, so the test waits for the log
    // before it counts.
    ASSERT_TRUE(m_log.WaitFor(" closed"));
    EXPECT_EQ(CountViolations("instead of \"COOK\""), 1u);
    EXPECT_EQ(CountViolations("without \"QUIT\""), 1u);
    // One violation for each of the two connections, and none for the proper list request.
    EXPECT_EQ(m_sim->Violations().size(), 2u);
}

}  // namespace
}  // namespace simtest
