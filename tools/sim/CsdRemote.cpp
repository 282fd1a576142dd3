// The remote proofs of a controller's CSD service: the proof request and each image file
// arrive as "XFIL" messages, the completion as an "XREQ" request. Every request is checked,
// the proof and its files are kept in the simulator's RemoteStore, and the fault rules of the
// phantom proofer (then the controller) spoil the answers.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CsdService.h"
#include "ProofRequestChecks.h"
#include "RequestChecks.h"
#include "SimController.h"
#include "platform/Text.h"
#include "wire/MessageHeader.h"

namespace sim {
namespace {

// Given to RejectIfInvalid as well as to Answer, so that a refusal is built for the same root as a
// normal answer.
constexpr std::u16string_view kRoot = u"Response";

std::string U8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text);
}

// The handlers start from this success answer and adapt it: OnRemoteProofRequest adds the
// proofGuid, OnProofComplete overwrites or removes the status for a fault.
plat::XmlDocument Accepted() {
    plat::XmlDocument document = plat::XmlDocument::Create(kRoot);
    document.Root().SetAttribute(u"status", true);
    return document;
}

// The problems of the proof request document a remote proof request carries: a protocol-17
// request as a client builds it for the phantom proofer, made anew (never pre-built), with
// no additional attempts.
std::vector<std::string> ProofRequestDocumentProblems(const std::string& file,
                                                      const Capabilities& phantom) {
    plat::XmlDocument document;
    try {
        document = plat::XmlDocument::Parse(file);
    } catch (const plat::XmlParseError& error) {
        // Without a parsed tree no other check can run, so this is the only problem reported.
        return {"the proof request file is not a well-formed document: " +
                std::string(error.what())};
    }
    const plat::XmlElement root = document.Root();
    if (root.Name() != u"ProofRequest")
        return {"the proof request file's root is <" + U8(root.Name()) + ">, not <ProofRequest>"};
    checks::RequestFacts facts;
    // Fills facts besides returning the general problems. The two tests that follow use these
    // facts for the rules special to remote proofs and add to the same list.
    std::vector<std::string> problems = checks::ProofRequest(root, checks::FactsOf(phantom), facts);
    if (facts.prebuilt)
        problems.push_back("a remote proof request that is not made anew (" + facts.prebuiltReason +
                           ")");
    // An unset fact counts as 1 and is therefore reported like a wrong number: with the attribute
    // missing, 1 != 0 holds and the message shows ''. Only an explicit 0 passes.
    if (facts.additionalAttempts.value_or(1) != 0)
        problems.push_back("a remote proof request with numberAdditionalAttempts '" +
                           U8(root.AttributeOr(u"numberAdditionalAttempts", u"")) +
                           "' instead of 0");
    return problems;
}

// The proof a request names by its "proofGuid", with the problems of the request.
std::optional<RemoteProof> NamedProof(RemoteStore& store, const plat::XmlElement& root,
                                      std::vector<std::string>& problems) {
    // Each return of nullopt goes with an added problem. The callers depend on this: they use the
    // proof freely once RejectIfInvalid has let the request through.
    const std::optional<std::u16string> guid = root.Attribute(u"proofGuid");
    if (!guid) {
        problems.push_back("no proofGuid");
        return std::nullopt;
    }
    if (!checks::IsRegistryGuid(*guid)) {
        problems.push_back("proofGuid '" + U8(*guid) + "' is not in registry format");
        return std::nullopt;
    }
    // A proof that is already complete is still returned, next to its problem, so the caller can
    // test it further and report everything at once.
    std::optional<RemoteProof> proof = store.Find(U8(*guid));
    if (!proof)
        problems.push_back("proofGuid " + U8(*guid) + " names no remote proof");
    else if (proof->complete)
        problems.push_back("proof " + proof->guid + " is already complete");
    return proof;
}

}  // namespace

void CsdService::OnFileRequest(const Exchange& exchange) {
    // Tested first because the rest reads the root. A missing type is read as empty text and so
    // ends in the rejection below.
    if (!exchange.document) {
        RejectIfInvalid(exchange, "XFIL", kRoot, {"an \"XFIL\" without a document"});
        return;
    }
    const plat::XmlElement root = exchange.document.Root();
    const std::u16string type = root.AttributeOr(u"type", u"");
    if (root.Name() == u"Request" && type == u"remoteProofRequest")
        OnRemoteProofRequest(exchange);
    else if (root.Name() == u"Request" && type == u"addProofFile")
        OnAddProofFile(exchange);
    else
        RejectIfInvalid(exchange, "XFIL", kRoot,
                        {"<" + U8(root.Name()) + "> with type '" + U8(type) +
                         "' is no file-carrying request of the CSD service"});
}

void CsdService::OnRemoteProofRequest(const Exchange& exchange) {
    const plat::XmlElement root = exchange.document.Root();
    const std::string phantom = U8(root.AttributeOr(u"prooferName", u""));
    std::vector<std::string> problems;
    if (const auto view = m_controller.FindPhantom(phantom, nullptr)) {
        for (std::string& problem :
             ProofRequestDocumentProblems(*exchange.file, view->capabilities))
            problems.push_back(std::move(problem));
    } else {
        problems.push_back("prooferName '" + phantom + "' names no phantom proofer here");
    }
    // Stands before the fault is taken and the proof begun, so a refused request uses up no fault
    // and leaves nothing in the store.
    if (RejectIfInvalid(exchange, "remoteProofRequest", kRoot, problems))
        return;
    const std::optional<Fault> fault = m_controller.TakePhantomFault(phantom, "remoteProofRequest");
    // The proof is begun even when a fault will spoil the answer. The guid returned here is the
    // one addProofFile and proofComplete must name later.
    const std::string guid = Remote().Begin(m_controller.Name(), phantom, *exchange.file);
    plat::XmlDocument document = Accepted();
    document.Root().SetAttribute(u"proofGuid", plat::Utf8ToUtf16(guid));
    Answer(exchange, "remoteProofRequest", kRoot, std::move(document), fault,
           phantom + " proof " + guid);
}

void CsdService::OnAddProofFile(const Exchange& exchange) {
    std::vector<std::string> problems;
    const std::optional<RemoteProof> proof =
        NamedProof(Remote(), exchange.document.Root(), problems);
    if (proof && proof->aborted)
        problems.push_back("proof " + proof->guid + " was aborted by the controller");
    if (RejectIfInvalid(exchange, "addProofFile", kRoot, problems))
        return;
    std::optional<Fault> fault = m_controller.TakePhantomFault(proof->phantom, "addProofFile");
    // The move gives the bytes up, so the code below uses fileSize and not the file. Storing comes
    // before the look at the fault: the file is added even if the proof is aborted next.
    const size_t count =
        Remote().AddFile(proof->guid, std::move(*exchange.file), exchange.fileSize);
    const std::string outcome = proof->guid + " file " + std::to_string(count) + ", " +
                                std::to_string(exchange.fileSize) + " bytes";
    if (fault && fault->kind == FaultKind::kAbort) {
        // Pushed before the answer, so the client knows of the abort once its file returns.
        Remote().Abort(proof->guid);
        plat::XmlDocument abort = plat::XmlDocument::Create(u"ProofData");
        abort.Root().SetAttribute(u"jobGuid", plat::Utf8ToUtf16(proof->guid));
        // Sent without a fault, so the abort message itself arrives unspoiled.
        Push(*exchange.connection, msg::kTypeXREQ, abort, std::nullopt, "abort " + proof->guid);
        // The push has played the fault out, so Answer confirms this file normally. Further files
        // are turned down by the test of aborted above.
        fault.reset();
    }
    Answer(exchange, "addProofFile", kRoot, Accepted(), fault, outcome);
}

void CsdService::OnProofComplete(const Exchange& exchange) {
    std::vector<std::string> problems;
    const std::optional<RemoteProof> proof =
        NamedProof(Remote(), exchange.document.Root(), problems);
    // Problems add up: a proof that has no file and was also aborted is reported for both.
    if (proof && proof->sizes.empty())
        problems.push_back("proof " + proof->guid + " is completed without a file");
    if (proof && proof->aborted)
        problems.push_back("proof " + proof->guid + " was aborted by the controller");
    if (RejectIfInvalid(exchange, "proofComplete", kRoot, problems))
        return;
    const std::optional<Fault> fault =
        m_controller.TakePhantomFault(proof->phantom, "proofComplete");
    plat::XmlDocument document = Accepted();
    std::string outcome = proof->guid + " complete";
    // Overwrites the true status from Accepted. A fault without a text gets a default, so that
    // errorText is not empty.
    if (fault && fault->kind == FaultKind::kFailure) {
        const std::string text = fault->text.empty() ? "Simulated failure" : fault->text;
        document.Root().SetAttribute(u"status", false);
        document.Root().SetAttribute(u"errorText", plat::Utf8ToUtf16(text));
        outcome = proof->guid + " failed: " + text;
    } else if (fault && fault->kind == FaultKind::kNoSuccess) {
        document.Root().RemoveAttribute(u"status");
    } else if (!fault) {
        // Runs only without a fault. After any fault the proof is not marked complete here, so a
        // repeated proofComplete is not refused as already complete.
        Remote().Complete(proof->guid);
    }
    Answer(exchange, "proofComplete", kRoot, std::move(document), fault, outcome);
}

}  // namespace sim
