// A protocol-17 proofer's proof exchanges on its DFE port: the proof request ("PRF "), data
// on the protocol port ("PRFD") and the completion request ("PRFC"). The proofs themselves
// are ProofReception's.
#include "Net.h"
#include "ProofRequestChecks.h"
#include "ProofRequestChecks16.h"
#include "ProoferService.h"
#include "ProtocolIds.h"
#include "SimProofer.h"
#include "platform/Guid.h"
#include "platform/Text.h"
#include "wire/MessageHeader.h"

namespace sim {
namespace {

constexpr std::u16string_view kResponseRoot = u"ProofResponse";
constexpr std::u16string_view kCompletedRoot = u"ProofCompletedResponse";
// A "PRFD" message that belongs to no proof is skipped when its packet is no larger.
constexpr uint64_t kLargestSkippedPacket = 64 * 1024 * 1024;

std::string U8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text);
}

std::u16string NewGuid() {
    return plat::GuidToString(plat::UuidCreateSequential());
}

// What the answer to a proof request will say. `names` and `numbers` run in parallel, and
// ResponseDocument indexes both by the length of `names`, so an entry must be added to or removed
// from both.
struct Acceptance {
    std::u16string guid;
    std::u16string dataPort;
    bool protocolPort = false;
    std::vector<std::u16string> names;
    std::vector<int32_t> numbers;
};

plat::XmlDocument ResponseDocument(const Acceptance& accepted, std::u16string_view root) {
    plat::XmlDocument document = plat::XmlDocument::Create(root);
    plat::XmlElement proof = document.Root().AppendChild(u"Proof");
    proof.SetAttribute(u"guid", accepted.guid);
    proof.SetAttribute(u"dataPort", accepted.dataPort);
    // The attribute is left out, not written as false, when the proofer does not take data on this
    // port.
    if (accepted.protocolPort)
        proof.SetAttribute(u"acceptsDataOnProtocolPort", true);
    for (size_t i = 0; i < accepted.names.size(); ++i) {
        plat::XmlElement file = proof.AppendChild(u"File");
        file.SetAttribute(u"fileNumber", accepted.numbers[i]);
        file.SetAttribute(u"name", accepted.names[i]);
    }
    return document;
}

// The answer a proof request fault makes of an acceptance.
plat::XmlDocument SpoiledResponse(Acceptance accepted, FaultKind kind, const Fault& fault,
                                  in_addr address) {
    // `accepted` is a copy: the changes below reach the answer but not the caller's acceptance.
    switch (kind) {
        case FaultKind::kWrongRoot:
            return ResponseDocument(accepted, u"ProofAnswer");
        case FaultKind::kNoProof:
            return plat::XmlDocument::Create(kResponseRoot);
        case FaultKind::kBadDataPort:
            // The default is one above 65535, the highest TCP port.
            accepted.dataPort = fault.text.empty() ? u"65536" : plat::Utf8ToUtf16(fault.text);
            break;
        case FaultKind::kDataPortNotListening: {
            // A port that was free a moment ago and that nobody listens on now.
            const UniqueFd closed = net::OpenTcpListener(address, 0);
            // The port number is read while the socket is still open; the end of this block then
            // ends the listener's life, before the answer is built.
            accepted.dataPort = plat::ToU16(static_cast<uint32_t>(net::LocalPort(closed.get())));
            break;
        }
        case FaultKind::kExtraFile:
            accepted.names.push_back(
                u"image" + plat::ToU16(static_cast<uint64_t>(accepted.names.size())) + u".iprf");
            // One above the last number: files numbered 4 and 5 gain "image2.iprf" with number 6.
            // Without files the number is 99.
            accepted.numbers.push_back(accepted.numbers.empty() ? 99 : accepted.numbers.back() + 1);
            break;
        case FaultKind::kMissingFile:
            if (!accepted.names.empty()) {
                accepted.names.pop_back();
                accepted.numbers.pop_back();
            }
            break;
        // Other kinds leave the document as it is; the caller hands the fault to Answer as well.
        default:
            break;
    }
    return ResponseDocument(accepted, kResponseRoot);
}

// Faults after which the client has no proof to send: nothing is received for them.
bool LeavesNoProof(FaultKind kind) {
    // A kind not listed, such as kExtraFile or kMissingFile, still gets a live reception behind
    // its spoiled answer. A new kind that leaves the client without a usable proof or port belongs
    // in this list.
    switch (kind) {
        case FaultKind::kError:
        case FaultKind::kBusy:
        case FaultKind::kNoAnswer:
        case FaultKind::kWrongRoot:
        case FaultKind::kNoProof:
        case FaultKind::kBadDataPort:
        case FaultKind::kDataPortNotListening:
            return true;
        default:
            return false;
    }
}

// `reason` is used only on failure; a successful answer carries no failureReason attribute.
plat::XmlDocument CompletedDocument(std::u16string_view guid, bool success,
                                    const std::string& reason) {
    plat::XmlDocument document = plat::XmlDocument::Create(kCompletedRoot);
    document.Root().SetAttribute(u"guid", guid);
    document.Root().SetAttribute(u"success", success);
    if (!success)
        document.Root().SetAttribute(u"failureReason", plat::Utf8ToUtf16(reason));
    return document;
}

}  // namespace

// Takes a request through validation, the retry check, the busy limit and the faults, in that
// order, and returns at the first step that settles the answer. Only a request that passes them
// all gets a reception, which is listening, started and registered before the answer is handed to
// Answer.
void ProoferService::OnProofRequest(const Exchange& exchange) {
    if (!exchange.document) {
        RejectIfInvalid(exchange, "proofRequest", kResponseRoot,
                        {"a proof request without a document"});
        return;
    }
    const Capabilities capabilities = m_proofer.GetCapabilities();
    const bool older = m_proofer.Protocol() == 16;
    checks::ProoferFacts proofer = checks::FactsOf(capabilities);
    // A protocol 16 proofer is treated as having no halftone; the value also goes into the
    // reception's setup below.
    proofer.halftone = proofer.halftone && !older;
    checks::RequestFacts request;
    checks::Problems problems;
    if (older) {
        checks::ProoferFacts16 facts{checks::Media16Of(capabilities), std::nullopt};
        if (!m_proofer.Config().colorTable.guid.empty())
            facts.colorTableGuid = m_proofer.Config().colorTable.guid;
        problems = checks::ProofRequest16(exchange.document.Root(), facts, request);
    } else {
        problems = checks::ProofRequest(exchange.document.Root(), proofer, request);
    }

    ProofReceptions& receptions = m_proofer.Receptions();
    const Connection* connection = exchange.connection.get();
    std::vector<std::string> requests;
    {
        // A retry after a busy answer carries one attempt less, and none follows the last.
        auto lock = receptions.Lock();
        auto& attempts = receptions.AttemptsOf(connection);
        // Checked only when the previous request on this connection was answered busy and both
        // requests state a count. After 3 the retry must say 2; after 0 there should be no retry
        // at all.
        if (attempts.lastBusy && attempts.lastAdditional && request.additionalAttempts) {
            if (*attempts.lastAdditional == 0)
                problems.push_back(
                    "a proof request after the busy answer to one that allowed "
                    "no further attempt");
            else if (*request.additionalAttempts != *attempts.lastAdditional - 1)
                problems.push_back("numberAdditionalAttempts is " +
                                   std::to_string(*request.additionalAttempts) + " after " +
                                   std::to_string(*attempts.lastAdditional) +
                                   ": each retry carries one less");
        }
        // Recorded before the request is judged, so a rejected one also stays in the list.
        // lastBusy is cleared here and set again only by the busy branch below. The list is copied
        // out because it is used after the lock is gone.
        attempts.requests.push_back(exchange.message.body);
        attempts.lastAdditional = request.additionalAttempts;
        attempts.lastBusy = false;
        requests = attempts.requests;
    }
    // An invalid request returns before TakeFault is reached, so it does not take a fault meant
    // for a valid one.
    if (RejectIfInvalid(exchange, "proofRequest", kResponseRoot, problems))
        return;

    const std::optional<Fault> fault = m_proofer.TakeFault("proofRequest");
    const size_t limit = static_cast<size_t>(m_proofer.Config().maxProofs);
    // With a limit of 2, the third proof is refused while two are active; a limit of 0 refuses
    // every request.
    const bool full = receptions.Active() >= limit;
    if ((fault && fault->kind == FaultKind::kBusy) || full) {
        {
            auto lock = receptions.Lock();
            // Makes the next request on this connection subject to the retry check above. The
            // block ends the lock before Answer is called.
            receptions.AttemptsOf(connection).lastBusy = true;
        }
        Answer(
            exchange, "proofRequest", kResponseRoot,
            ErrorDocument(kResponseRoot, kErrorBusy,
                          u"The proofer is busy with " +
                              plat::ToU16(static_cast<uint64_t>(receptions.Active())) + u" proofs"),
            fault, "busy");
        return;
    }

    Acceptance accepted;
    accepted.guid = NewGuid();
    accepted.protocolPort = m_proofer.Config().acceptsDataOnProtocolPort;
    accepted.names = request.fileNames;
    // One number per file in the order of the names. They come from the proofer's receptions, not
    // from the request, so the numbering does not restart here.
    for (size_t i = 0; i < accepted.names.size(); ++i)
        accepted.numbers.push_back(receptions.NextFileNumber());
    const in_addr address = m_proofer.Address();

    if (fault && LeavesNoProof(fault->kind)) {
        // Nothing is opened for these faults, so the document gets a fixed port text; the two data
        // port faults replace it in SpoiledResponse. kBusy does not get this far, as it was
        // answered above.
        accepted.dataPort = u"1";
        Answer(exchange, "proofRequest", kResponseRoot,
               SpoiledResponse(accepted, fault->kind, *fault, address), fault, "no proof");
        return;
    }

    ReceptionSetup setup;
    setup.guid = U8(accepted.guid);
    setup.controller = m_proofer.ControllerName();
    setup.proofer = m_proofer.Name();
    setup.facts = request;
    // Copied before any spoiling, so the reception expects the real files even when the answer
    // names one more or one less.
    setup.fileNumbers = accepted.numbers;
    setup.halftone = proofer.halftone;
    setup.protocolPortData = accepted.protocolPort;
    // Taken at acceptance, so the fault is tied to this proof although its data comes later.
    setup.dataFault = m_proofer.TakeFault("data");
    setup.spoiled = fault.has_value();
    setup.requests = std::move(requests);
    setup.storeRoot = Context().proofs.StoreRoot();
    setup.printMs = m_proofer.Config().printMs;
    setup.protocol = m_proofer.Protocol();

    ReceptionHooks hooks;
    // The hooks keep a plain `this`, so the service must outlive any call the reception makes
    // through them.
    hooks.violate = [this](std::string_view name, std::string text) {
        Violate(name, std::move(text));
    };
    hooks.log = [this](const std::string& line) { Log(line); };
    // The weak pointer keeps the reception from holding the connection alive; if the connection is
    // gone, no abort is pushed. The GUID is captured by value because `accepted` ends with this
    // method.
    hooks.pushAbort = [this, weak = std::weak_ptr<Connection>(exchange.connection),
                       guid = accepted.guid] {
        if (const auto protocol = weak.lock()) {
            plat::XmlDocument document = plat::XmlDocument::Create(u"ProofData");
            document.Root().SetAttribute(u"jobGuid", guid);
            Push(*protocol, msg::kTypePRFD, document, std::nullopt, "abort " + U8(guid));
        }
    };
    hooks.catalog = &Context().proofs;

    auto reception = std::make_shared<ProofReception>(std::move(setup), std::move(hooks));
    // OnProofComplete compares this address with the connection the completion request comes on.
    reception->SetProtocolConnection(connection);
    try {
        // Listening before the answer leaves: the client may connect at once.
        accepted.dataPort = plat::ToU16(static_cast<uint32_t>(reception->OpenDataPort(address)));
    } catch (const std::system_error& error) {
        Log("cannot open a data port: " + std::string(error.what()));
        // The reception has not been added yet, so it goes away with this return. The answer is
        // given without the fault, and the attempts of the connection are not reset.
        Answer(exchange, "proofRequest", kResponseRoot,
               ErrorDocument(kResponseRoot, kErrorSimulated,
                             u"No data port: " + plat::Utf8ToUtf16(error.what())),
               std::nullopt, "no data port");
        return;
    }
    plat::XmlDocument document = fault ? SpoiledResponse(accepted, fault->kind, *fault, address)
                                       : ResponseDocument(accepted, kResponseRoot);
    {
        auto lock = receptions.Lock();
        // Acceptance ends the series of retries: the next request on this connection starts with
        // an empty list and no count to compare with.
        receptions.AttemptsOf(connection) = ProofReceptions::Attempts{};
    }
    // Start and Add come before Answer, because the client may send data as soon as it has the
    // answer and OnProofData must then find the proof. The text is also taken here because the
    // document is moved away below.
    reception->Start(document.Serialize());
    receptions.Add(reception);
    Answer(exchange, "proofRequest", kResponseRoot, std::move(document), fault,
           "accepted " + U8(accepted.guid) + " data port " + U8(accepted.dataPort));
}

// Handles one "PRFD" message and the raw packet that follows it on the same connection. The packet
// has to be read or the connection closed, since leftover bytes would be taken for the next
// message.
void ProoferService::OnProofData(const Exchange& exchange) {
    ProofReceptions& receptions = m_proofer.Receptions();
    const auto& connection = exchange.connection;
    std::shared_ptr<ProofReception> reception;
    std::optional<std::u16string> jobGuid;
    if (exchange.document)
        jobGuid = exchange.document.Root().Attribute(u"jobGuid");
    if (jobGuid)
        reception = receptions.Find(*jobGuid);
    // An unknown GUID falls back to the connection's latest proof just as a missing one does, so
    // the packet can still be read with a known size.
    if (!reception)
        reception = receptions.LatestOn(connection.get());
    if (!reception) {
        Violate("PRFD", "a \"PRFD\" message for none of the proofer's proofs");
        const auto size =
            exchange.document
                ? plat::ParseUInt(exchange.document.Root().AttributeOr(u"packetSize", u""))
                : std::nullopt;
        // A size that is missing, unreadable, zero or above the limit leaves the vector empty, and
        // the connection is closed because the next message cannot be located. A size of 65536 is
        // read and dropped, and the connection goes on.
        std::vector<uint8_t> skipped(size && *size <= kLargestSkippedPacket ? *size : 0);
        if (skipped.empty() || !connection->ReadRaw(skipped.data(), skipped.size()))
            connection->Close();
        return;
    }
    // Problems found here are only recorded; the packet is still read and passed on.
    if (!exchange.document)
        reception->Violate("PRFD", "a \"PRFD\" message without its proof data document");
    else
        for (std::string& problem :
             checks::ProofData(exchange.document.Root(), plat::Utf8ToUtf16(reception->Guid()),
                               reception->PacketSize()))
            reception->Violate("PRFD", std::move(problem));
    // Asked before the packet is read, so a data fault can cut the connection with the packet
    // still unread.
    if (!reception->BeforeProtocolPortPacket(*connection)) {
        Log(connection->Peer() + " closed by a data fault");
        connection->Close();
        return;
    }
    // Uses the reception's packet size, not the one in the message's document, so a wrong value
    // there does not change how much is read.
    std::vector<uint8_t> packet(reception->PacketSize());
    if (!connection->ReadRaw(packet.data(), packet.size())) {
        if (!connection->Closed())
            reception->Violate("PRFD", "the connection ended inside the packet of a \"PRFD\"");
        return;
    }
    reception->OnProtocolPortPacket(packet.data(), packet.size());
}

// Finds the proof by its GUID, lets the reception judge the completion, then applies a fault to
// the answer. A request for an unknown proof is answered with failure instead of being left
// without a reply.
void ProoferService::OnProofComplete(const Exchange& exchange) {
    if (!exchange.document) {
        RejectIfInvalid(exchange, "proofComplete", kCompletedRoot,
                        {"a completion request without a document"});
        return;
    }
    const plat::XmlElement root = exchange.document.Root();
    const std::u16string guid = root.AttributeOr(u"guid", u"");
    const auto reception = m_proofer.Receptions().Find(guid);
    // Taken before the lookup result is tested, so a completion for an unknown proof uses up a
    // fault too.
    const std::optional<Fault> fault = m_proofer.TakeFault("proofComplete");
    if (!reception) {
        Violate("proofComplete",
                "the completion request names " + U8(guid) + ", none of the proofer's proofs");
        Answer(exchange, "proofComplete", kCompletedRoot,
               CompletedDocument(guid, false, "Unknown proof " + U8(guid)), fault, "unknown proof");
        return;
    }
    // Another connection is noted as a violation, but the completion still goes ahead.
    if (reception->ProtocolConnection() != exchange.connection.get())
        reception->Violate("proofComplete",
                           "the completion request came on another connection than its request");
    const std::string reason =
        reception->Complete(exchange.message.body, checks::ProofCompleted(root),
                            root.Children(u"SeparationInfo").size(), *exchange.connection);
    // Complete returns the reason for a failure; an empty text means success.
    bool success = reason.empty();
    std::string failure = reason;
    // The reception has already judged the completion by now; this fault overrides the result, and
    // its text, if given, replaces the reason.
    if (fault && fault->kind == FaultKind::kFailure) {
        success = false;
        failure = fault->text.empty() ? "Simulated failure" : fault->text;
    }
    plat::XmlDocument document =
        CompletedDocument(plat::Utf8ToUtf16(reception->Guid()), success, failure);
    // Serialized before the next two faults change the document, so the reception is given the
    // answer as it should have been, not the spoiled one.
    const std::string answered = document.Serialize();
    if (fault && fault->kind == FaultKind::kWrongGuid)
        document.Root().SetAttribute(u"guid", NewGuid());
    if (fault && fault->kind == FaultKind::kNoSuccess)
        document.Root().RemoveAttribute(u"success");
    // Told before the reply is handed over, so the reception has its result by the time the client
    // can react to the answer.
    reception->Answered(success, answered);
    Answer(exchange, "proofComplete", kCompletedRoot, std::move(document), fault,
           success ? "complete" : "failed: " + failure);
}

void ProoferService::OnConnectionEnd(const std::shared_ptr<Connection>& connection) {
    // Passes the same address that AttemptsOf, LatestOn and SetProtocolConnection were given. The
    // shared pointer keeps the connection alive during the call, so a new connection cannot have
    // that address yet.
    m_proofer.Receptions().ConnectionEnded(connection.get());
}

}  // namespace sim
