// A protocol-16 proofer's UI service: the screen tiles and colour table requests ("XREQ") of
// proof jobs with 8-bit data, checked and answered under "UiUpdate/Server", spoiled by the
// "screenTiles" and "colorTable" fault rules.
#include <stdexcept>

#include "DeviceLinkGenerator.h"
#include "ProofRequestChecks16.h"
#include "ProoferService.h"
#include "ProtocolIds.h"
#include "ScreenTileGenerator.h"
#include "SimProofer.h"
#include "platform/Text.h"

namespace sim {
namespace {

constexpr std::u16string_view kAnswerRoot = u"UserResponse";

// <UserResponse><UiUpdate><Server/></UiUpdate></UserResponse>, and its "Server" element.
plat::XmlDocument UiAnswer(plat::XmlElement& server) {
    plat::XmlDocument document = plat::XmlDocument::Create(kAnswerRoot);
    server = document.Root().AppendChild(u"UiUpdate").AppendChild(u"Server");
    return document;
}

checks::ProoferFacts16 FactsOf(const SimProofer& proofer) {
    checks::ProoferFacts16 facts;
    facts.media = checks::Media16Of(proofer.GetCapabilities());
    // With no GUID configured the fact keeps its default instead of being assigned an empty text.
    if (!proofer.Config().colorTable.guid.empty())
        facts.colorTableGuid = proofer.Config().colorTable.guid;
    return facts;
}

}  // namespace

// Dispatches on the root's `type` attribute. A missing attribute reads as an empty text, matches
// neither type and ends in the last rejection, as an unknown type does.
void UiService::OnRequest(const Exchange& exchange) {
    if (!exchange.document) {
        RejectIfInvalid(exchange, "ui", kAnswerRoot, {"a UI request without a document"});
        return;
    }
    const std::u16string type = exchange.document.Root().AttributeOr(u"type", u"");
    if (type == u"requestScreenTiles")
        OnScreenTiles(exchange);
    else if (type == u"requestColorTable")
        OnColorTable(exchange);
    else
        RejectIfInvalid(exchange, "ui", kAnswerRoot,
                        {"a UI request of type '" + plat::Utf16ToUtf8(type) +
                         "', neither requestScreenTiles nor requestColorTable"});
}

void UiService::OnScreenTiles(const Exchange& exchange) {
    if (RejectIfInvalid(exchange, "screenTiles", kAnswerRoot,
                        checks::ScreenTilesRequest(exchange.document.Root())))
        return;
    // The fault is taken only once the request has passed its checks, so a rejected request does
    // not reach the fault rules.
    const std::optional<Fault> fault = TakeFault("screenTiles");
    plat::XmlElement server;
    plat::XmlDocument document = UiAnswer(server);
    plat::XmlElement tiles = server.AppendChild(u"ScreenTiles");
    WriteScreenTiles(m_proofer.Config().screenTiles, tiles);
    // The tiles are written in full and then spoiled: the screens whose `plane` is "3" are
    // removed, while the others stay as generated. The fault also goes on to Answer with the
    // document.
    if (fault && fault->kind == FaultKind::kBadTiles) {
        for (plat::XmlElement screen : tiles.Children(u"Screen")) {
            if (screen.AttributeOr(u"plane", u"") == u"3")
                screen.Remove();
        }
    }
    Answer(exchange, "screenTiles", kAnswerRoot, std::move(document), fault,
           "screen tiles depth " + std::to_string(m_proofer.Config().screenTiles.depth));
}

// Generates the table on the first call and returns the same text afterwards. The exception is
// caught inside the call_once body on purpose: if it escaped, the next call would run the
// generation again. A failure therefore lasts for the life of the service, shown by an empty text
// with the reason in `m_colorTableProblem`. Both strings are written only inside that body, so
// reading them after call_once needs no lock.
const std::string& UiService::ColorTableText() {
    std::call_once(m_colorTableMade, [this] {
        try {
            m_colorTable = EncodeBase64(GenerateDeviceLink(m_proofer.Config().colorTable));
        } catch (const std::exception& error) {
            m_colorTableProblem = error.what();
        }
    });
    return m_colorTable;
}

void UiService::OnColorTable(const Exchange& exchange) {
    if (RejectIfInvalid(exchange, "colorTable", kAnswerRoot,
                        checks::ColorTableRequest(exchange.document.Root(), FactsOf(m_proofer))))
        return;
    const std::optional<Fault> fault = TakeFault("colorTable");
    const std::string& text = ColorTableText();
    if (text.empty()) {
        Log("no colour table: " + m_colorTableProblem);
        // The fault has already been taken by now, but is not applied: this answer is an error
        // document and passes no fault on.
        Answer(exchange, "colorTable", kAnswerRoot,
               ErrorDocument(kAnswerRoot, kErrorSimulated,
                             u"No colour table: " + plat::Utf8ToUtf16(m_colorTableProblem)),
               std::nullopt, "no colour table");
        return;
    }
    std::u16string data = plat::Utf8ToUtf16(text);
    // The size counts the characters of the Base64 text, not the bytes it decodes to. Base64 is
    // plain ASCII, so the conversion to UTF-16 leaves the count unchanged: 3 bytes encode to 4
    // characters and give "4".
    std::u16string size = plat::ToU16(static_cast<uint64_t>(data.size()));
    std::u16string status = u"OK";
    if (fault && fault->kind == FaultKind::kStatusNotOk)
        status = u"Failed";
    // Without a text in the fault rule the size is wrong by one, so 4 characters are announced as
    // "5"; a text replaces the size as it stands.
    if (fault && fault->kind == FaultKind::kBadSize)
        size = fault->text.empty() ? plat::ToU16(static_cast<uint64_t>(data.size() + 1))
                                   : plat::Utf8ToUtf16(fault->text);
    if (fault && fault->kind == FaultKind::kBadBase64)
        data = u"*";
    plat::XmlElement server;
    plat::XmlDocument document = UiAnswer(server);
    plat::XmlElement table = server.AppendChild(u"ColorTable");
    table.SetAttribute(u"status", status);
    // The spoiled data is the single character "*", so the size is set to "1" to match it and the
    // encoding is the only thing wrong.
    table.SetAttribute(u"DataSize", fault && fault->kind == FaultKind::kBadBase64 ? u"1" : size);
    table.SetAttribute(u"Data", data);
    if (!m_proofer.Config().colorTable.guid.empty())
        table.SetAttribute(u"Guid", m_proofer.Config().colorTable.guid);
    Answer(exchange, "colorTable", kAnswerRoot, std::move(document), fault,
           "colour table " + m_proofer.Config().colorTable.link);
}

}  // namespace sim
