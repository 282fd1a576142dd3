// A capabilities answer read as an outline (the receive thread's form for pushed answers)
// and the same bytes parsed into a document must leave the protocol-17 and remote monitors
// in the same state: the same record, the same change reports, the same error and the same
// log lines, answer after answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Capabilities.h"
#include "common/ScopedLogCapture.h"
#include "frame/Exception.h"
#include "monitors/MonitorTestSupport.h"
#include "monitors/ProoferMonitor17.h"
#include "monitors/ProoferMonitorRemote.h"
#include "platform/Xml.h"
#include "platform/XmlOutline.h"
#include "platform/XmlReader.h"

namespace monitor_test {
namespace {

// A monitor that is never started, with its readers opened up.
template <class Monitor>
class COpenMonitor final : public Monitor {
  public:
    explicit COpenMonitor(ChangeRecorder& io_changes)
        : Monitor(LoopbackAddress(u"Ctrl", u"Prf", false, 0, 0, 1), &ChangeRecorder::Callback,
                  &io_changes) {}
    using Monitor::ProcessProoferCapabilities;
    CMonitorCapabilities Capabilities() const {
        plat::CAutoLock lock(this->m_csCapabilities);
        return this->m_capabilities;
    }
};

// What taking one answer did.
struct Outcome {
    bool bParsed = false;          // the bytes are a document at all
    std::optional<bool> taken;     // ProcessProoferCapabilities' result
    uint32_t nError = 0;           // its CException code
    std::vector<std::string> log;  // "level text"
    bool operator==(const Outcome&) const = default;
};

std::vector<std::string> LogOf(const tavrin_test::ScopedLogCapture& in_log) {
    std::vector<std::string> lines;
    for (const tavrin_test::LogLine& line : in_log.Lines())
        lines.push_back(std::to_string(line.level) + " " + line.text);
    return lines;
}

// `in_take(bytes)` takes one answer in one of the two forms.
template <class Take>
Outcome TakeOne(const std::string& in_bytes, Take&& in_take) {
    Outcome outcome;
    tavrin_test::ScopedLogCapture log;
    try {
        outcome.taken = in_take(in_bytes);
        outcome.bParsed = true;
    } catch (const plat::XmlParseError&) {
    } catch (const CException& e) {
        outcome.bParsed = true;
        outcome.nError = e.Code();
    }
    outcome.log = LogOf(log);
    return outcome;
}

std::string Response(const std::string& in_body,
                     const std::string& in_rootAttributes = std::string(" protocolVersion=\"") +
                                                            kNewerId + "\"") {
    return "<ProoferCapabilitiesResponse" + in_rootAttributes + ">" + in_body +
           "</ProoferCapabilitiesResponse>";
}

// The simulator's answer for the capabilities of a configuration element.
std::string SimulatorAnswer(const std::string& in_config) {
    const sim::Capabilities caps =
        sim::Capabilities::Read(plat::XmlDocument::Parse(in_config).Root());
    plat::XmlDocument answer = plat::XmlDocument::Create(u"ProoferCapabilitiesResponse");
    answer.Root().SetAttribute(u"protocolVersion", plat::Utf8ToUtf16(kNewerId));
    caps.WriteProtocol17(answer.Root(), u"Prf", u"Ctrl");
    return answer.Serialize();
}

constexpr const char* kMedia =
    "<MediaConfiguration guid=\"{11111111-1111-1111-1111-111111111111}\" friendlyName=\"Gloss\" "
    "ink=\"CMYK\" media=\"Gloss\" screening=\"AM\" isCalibrated=\"true\" isCertified=\"0\" "
    "resWidth=\"100\" resHeight=\"50\" resUnits=\"dpcm\" resFastScanIsWidth=\"TRUE\"/>";
constexpr const char* kProfile =
    "<ICCProfile profileId=\"{AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA}\" description=\"d\" "
    "mediaName=\"Gloss\" profileClass=\"output\"/>";
constexpr const char* kLayout =
    "<Layout guid=\"{22222222-2222-2222-2222-222222222222}\" name=\"A4\" cellWidth=\"254\" "
    "cellHeight=\"127\" cellUnits=\"mm\" allowTiling=\"true\" allowOffset=\"false\" "
    "allowImpositions=\"1\" isCertifiable=\"false\" requiresProfileInfo=\"true\"/>";

std::string Full(const std::string& in_media = kMedia) {
    return Response("<Proofer family=\"Tollmere\" product=\"P\"/><MediaConfigurations>" + in_media +
                    "</MediaConfigurations><ICCProfiles>" + kProfile +
                    "</ICCProfiles><Layouts defaultLayout=\"{22222222-2222-2222-2222-"
                    "222222222222}\">" +
                    kLayout + "</Layouts>");
}

// How the answers reach the monitor: as answers to its request, or pushed by the controller
// (dispatched by their root, refusals logged and dropped).
enum class Way { kAnswer, kPush };

// Every answer in turn to one monitor per form; after each the two agree.
template <class Monitor>
void ExpectSameState(const std::vector<std::string>& in_answers, Way in_way) {
    ChangeRecorder documentChanges;
    ChangeRecorder outlineChanges;
    CProoferMonitorRef documentMonitor =
        CProoferMonitorRef::Adopt(new COpenMonitor<Monitor>(documentChanges));
    CProoferMonitorRef outlineMonitor =
        CProoferMonitorRef::Adopt(new COpenMonitor<Monitor>(outlineChanges));
    auto& byDocument = static_cast<COpenMonitor<Monitor>&>(*documentMonitor);
    auto& byOutline = static_cast<COpenMonitor<Monitor>&>(*outlineMonitor);
    const auto take = [in_way](COpenMonitor<Monitor>& io_monitor, const auto& in_document) {
        if (in_way == Way::kAnswer)
            return io_monitor.ProcessProoferCapabilities(in_document);
        io_monitor.ProcessAsyncMessage(in_document);
        return true;
    };
    plat::XmlReader reader;
    for (const std::string& answer : in_answers) {
        SCOPED_TRACE(answer);
        const Outcome document = TakeOne(answer, [&](const std::string& bytes) {
            return take(byDocument, plat::XmlDocument::Parse(bytes));
        });
        const Outcome outline = TakeOne(answer, [&](const std::string& bytes) {
            return take(byOutline, plat::XmlOutline::Read(reader, bytes.data(), bytes.size(),
                                                          byOutline.AsyncOutlineDepth()));
        });
        EXPECT_EQ(document, outline);
        EXPECT_TRUE(byDocument.Capabilities() == byOutline.Capabilities());
        EXPECT_EQ(documentChanges.Names().size(), outlineChanges.Names().size());
    }
    // The cases must reach the record: something was taken and changed.
    EXPECT_FALSE(byDocument.Capabilities().m_mediaConfigurations.empty());
    EXPECT_GE(documentChanges.Names().size(), 3u);
}

// Answers in a sequence that exercises every section: each one merges into what the previous
// ones left.
std::vector<std::string> Answers() {
    return {
        SimulatorAnswer(
            "<Proofer family=\"Corvane\" product=\"Jet 9\"><MediaConfigurations>" +
            std::string(kMedia) + "</MediaConfigurations><ICCProfiles>" + kProfile +
            "<ICCProfile profileId=\"{BBBBBBBB-BBBB-BBBB-BBBB-BBBBBBBBBBBB}\" description=\"x\" "
            "mediaName=\"n/a\"/></ICCProfiles><Layouts defaultLayout=\"{22222222-2222-2222-2222-"
            "222222222222}\">" +
            kLayout + "</Layouts></Proofer>"),
        Full(),
        // The same again: no change.
        Full(),
        // Missing attributes, values of the wrong type, unusable resolutions.
        Full(std::string(kMedia) + "<MediaConfiguration guid=\"{3}\"/>" +
             "<MediaConfiguration guid=\"{44444444-4444-4444-4444-444444444444}\" "
             "friendlyName=\"F\" ink=\"I\" media=\"M\" screening=\"S\" isCalibrated=\"maybe\" "
             "isCertified=\"1\" resWidth=\"1\" resHeight=\"1\" resUnits=\"dpi\" "
             "resFastScanIsWidth=\"0\"/>" +
             "<MediaConfiguration guid=\"{55555555-5555-5555-5555-555555555555}\" "
             "friendlyName=\"F\" ink=\"I\" media=\"M\" screening=\"S\" isCalibrated=\"1\" "
             "isCertified=\"1\" resWidth=\"nan\" resHeight=\"1\" resUnits=\"dpi\" "
             "resFastScanIsWidth=\"0\"/>"),
        // References and white space in values, characters beyond ASCII.
        Full("<MediaConfiguration guid=\"{11111111-1111-1111-1111-111111111111}\" "
             "friendlyName=\"A &amp; B &#38; &lt;C&gt; &#x00E9;&#233; &quot;q&apos;\" "
             "ink=\"tab&#9;line&#10;\ttab\nnew\" media=\"Gl\xC3\xB6ss \xE2\x82\xAC\" "
             "screening=\"&amp;&amp;\" isCalibrated=\"true\" isCertified=\"0\" "
             "resWidth=\"1e2\" resHeight=\"50\" resUnits=\"dpi\" resFastScanIsWidth=\"-1\"/>"),
        // Unknown elements and attributes, sections twice (the first counts), deeper
        // elements, text and comments, entries under the wrong section.
        Response("<Unknown a=\"1\"><MediaConfigurations>" + std::string(kMedia) +
                 "</MediaConfigurations></Unknown>text<!-- c --><Proofer family=\"Corvane\" "
                 "product=\"Q\" extra=\"x\"><Deeper/></Proofer><MediaConfigurations><![CDATA[ "
                 "]]>" +
                 kMedia + "<MediaConfiguration><Child/></MediaConfiguration>" + kLayout +
                 "</MediaConfigurations><MediaConfigurations/><Layouts/>"),
        // Namespaces: a prefixed element or attribute is not the one looked for, a default
        // namespace changes nothing.
        Response("<p:Proofer xmlns:p=\"urn:x\" family=\"Corvane\" product=\"R\"/>"
                 "<MediaConfigurations xmlns=\"urn:y\">" +
                 std::string(kMedia) +
                 "<MediaConfiguration xmlns:q=\"urn:q\" q:guid=\"{1}\" "
                 "guid=\"{66666666-6666-6666-6666-666666666666}\" friendlyName=\"N\" ink=\"I\" "
                 "media=\"M\" screening=\"S\" isCalibrated=\"1\" isCertified=\"1\" "
                 "resWidth=\"1\" resHeight=\"1\" resUnits=\"dpi\" q:resFastScanIsWidth=\"1\"/>"
                 "</MediaConfigurations><p:Layouts xmlns:p=\"urn:x\" defaultLayout=\"{1}\"/>"),
        // Errors outside the entries fail the answer: a proofer without product, a layouts
        // section with layouts but no default.
        Response("<Proofer family=\"Corvane\"/>"),
        Response("<MediaConfigurations>" + std::string(kMedia) + "</MediaConfigurations><Layouts>" +
                 kLayout + "</Layouts>"),
        // Without protocolVersion (asked again with the older identifier), then with it.
        Response("<MediaConfigurations/>", ""),
        Full(),
        // Not documents: refused by both forms alike.
        "<ProoferCapabilitiesResponse><Proofer></ProoferCapabilitiesResponse>",
        "<!DOCTYPE r [<!ENTITY e \"x\">]><ProoferCapabilitiesResponse/>",
        Response("<Proofer family=\"&undefined;\"/>"),
        Response("<u:Proofer family=\"x\"/>"),
        "",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
            Full(
                "<MediaConfiguration guid=\"{77777777-7777-7777-7777-777777777777}\" "
                "friendlyName=\"caf\xE9\" ink=\"I\" media=\"M\" screening=\"S\" isCalibrated=\"1\" "
                "isCertified=\"1\" resWidth=\"1\" resHeight=\"1\" resUnits=\"dpi\" "
                "resFastScanIsWidth=\"1\"/>"),
    };
}

TEST(CapabilitiesOutlineTest, OutlineAndDocumentLeaveTheSameRecord) {
    ExpectSameState<CProoferMonitor17>(Answers(), Way::kAnswer);
}

TEST(CapabilitiesOutlineTest, RemoteMonitorLikewise) {
    ExpectSameState<CProoferMonitorRemote>(Answers(), Way::kAnswer);
}

// Pushed answers: the root's name and refusals decide alike.
TEST(CapabilitiesOutlineTest, PushedAnswersAreDispatchedAlike) {
    std::vector<std::string> pushes = Answers();
    pushes.push_back(Response("<Error errorNumber=\"34\">busy <b>now</b></Error>" + Full()));
    pushes.push_back("<ProoferCapabilitiesResponse status=\"false\" errorText=\"no\"/>");
    pushes.push_back("<SomethingElse><Proofer family=\"Corvane\" product=\"S\"/></SomethingElse>");
    pushes.push_back(
        "<p:ProoferCapabilitiesResponse xmlns:p=\"urn:x\"><Proofer "
        "family=\"Corvane\" product=\"S\"/></p:ProoferCapabilitiesResponse>");
    ExpectSameState<CProoferMonitor17>(pushes, Way::kPush);
}

}  // namespace
}  // namespace monitor_test
