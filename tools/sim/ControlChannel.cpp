/*
 * Turns one line of XML into a call on the Simulator it refers to, and into the text that goes
 * back. Execute parses the line, picks a branch by the root element's name, reads and checks the
 * arguments, then calls the simulator; the listing commands gather their output in the reply
 * before the closing "ok". Failures travel as exceptions to the end of Execute and become an error
 * line there, so the branches report nothing themselves. Between two lines nothing is remembered
 * here: the state is in the simulator.
 */
#include "ControlChannel.h"

#include <stdexcept>

#include "ConfigError.h"
#include "SimConfig.h"
#include "Simulator.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace sim {
namespace {

// The count test refuses none as well as a repeat: an AddProofer with two Proofer elements throws
// here instead of using the first. Callers can use the result without testing it.
plat::XmlElement OnlyChild(const plat::XmlElement& command, std::u16string_view name) {
    CheckChildren(command, {name});
    const auto children = command.Children(name);
    if (children.size() != 1)
        throw ConfigError(Describe(command) + ": needs exactly one <" + plat::Utf16ToUtf8(name) +
                          ">");
    return children[0];
}

}  // namespace

// Arguments are read and checked before the one call that changes something, so a command refused
// for its attributes changes nothing and the next line can be executed as usual.
ControlChannel::Reply ControlChannel::Execute(std::string_view line) {
    Reply reply;
    try {
        const plat::XmlDocument document = plat::XmlDocument::Parse(line);
        const plat::XmlElement command = document.Root();
        const std::u16string name = command.Name();
        // Read on demand, because List and Violations need no controller and Proofs may leave it
        // out; reading it up front would refuse them.
        const auto controller = [&] { return RequiredText(command, u"controller"); };
        if (name == u"Quit") {
            reply.quit = true;
        } else if (name == u"List") {
            reply.text = List();
        } else if (name == u"Announce") {
            CheckAttributes(command, {u"controller"});
            m_simulator.Announce(controller());
        } else if (name == u"SetSeq") {
            CheckAttributes(command, {u"controller", u"seq"});
            // Absence is an empty optional, not a number. The test below looks at the optional, so
            // seq="0" passes and only a missing attribute is refused.
            const auto seq = IntAttribute(command, u"seq", 0, 255);
            if (!seq)
                throw ConfigError("SetSeq: attribute 'seq' is required");
            m_simulator.SetSeq(controller(), static_cast<int>(*seq));
        } else if (name == u"SetAddress") {
            CheckAttributes(command, {u"controller", u"address"});
            m_simulator.SetAddress(controller(), RequiredText(command, u"address"));
        } else if (name == u"AddProofer") {
            CheckAttributes(command, {u"controller"});
            const std::string target = controller();
            const plat::XmlElement proofer = OnlyChild(command, u"Proofer");
            if (!proofer.HasAttribute(u"dfePort") || !proofer.HasAttribute(u"uiPort"))
                throw ConfigError("AddProofer: give dfePort and uiPort (a number or \"auto\")");
            // The count is taken before the new proofer is added: with two proofers present,
            // ParseProofer gets 2.
            m_simulator.AddProofer(target,
                                   ParseProofer(proofer, m_simulator.Proofers(target).size()));
        } else if (name == u"RemoveProofer") {
            CheckAttributes(command, {u"controller", u"proofer"});
            m_simulator.RemoveProofer(controller(), RequiredText(command, u"proofer"));
        } else if (name == u"AddPhantom") {
            CheckAttributes(command, {u"controller"});
            m_simulator.AddPhantom(controller(), ParsePhantom(OnlyChild(command, u"Phantom")));
        } else if (name == u"RemovePhantom") {
            CheckAttributes(command, {u"controller", u"name"});
            m_simulator.RemovePhantom(controller(), RequiredText(command, u"name"));
        } else if (name == u"SetCapabilities") {
            CheckAttributes(command,
                            {u"controller", u"proofer", u"phantom", u"family", u"product"});
            CheckChildren(command, {u"MediaConfigurations", u"ICCProfiles", u"Layouts"});
            // The command element itself is read as the capabilities: family, product and the
            // three child elements are the update, while controller, proofer and phantom on the
            // same element only say whom it is for.
            const Capabilities update = Capabilities::Read(command);
            const std::string proofer = TextAttribute(command, u"proofer").value_or("");
            if (BoolAttribute(command, u"phantom", false))
                m_simulator.SetPhantomCapabilities(controller(), proofer, update);
            else
                m_simulator.SetCapabilities(controller(), proofer, update);
        } else if (name == u"SetProofState") {
            CheckAttributes(command, {u"controller", u"proofer", u"guid", u"status", u"progress"});
            ProofState state;
            state.guid = plat::Utf8ToUtf16(RequiredText(command, u"guid"));
            state.status = plat::Utf8ToUtf16(RequiredText(command, u"status"));
            // May be left out, unlike guid and status, and is kept as text without a range check
            // here.
            state.progress = command.AttributeOr(u"progress", u"0");
            m_simulator.SetProofState(controller(), TextAttribute(command, u"proofer").value_or(""),
                                      state);
        } else if (name == u"AddFault") {
            FaultTarget target;
            target.controller = controller();
            target.proofer = TextAttribute(command, u"proofer").value_or("");
            target.phantom = BoolAttribute(command, u"phantom", false);
            // The rule's own attributes are those of a <Fault> element; a child element is
            // the body to send.
            plat::XmlDocument rule = plat::XmlDocument::Create(u"Fault");
            for (const auto& [attribute, value] : command.Attributes()) {
                // These three name the target and are no part of the rule, so they are held back
                // from ParseFault; all other attributes are passed on for it to judge.
                if (attribute != u"controller" && attribute != u"proofer" &&
                    attribute != u"phantom")
                    rule.Root().SetAttribute(attribute, value);
            }
            const auto body = command.Children();
            // Two bodies would leave open which one to send, so a second child is refused, and so
            // is one child next to a body attribute. No child at all is accepted.
            if (body.size() > 1 || (!body.empty() && command.HasAttribute(u"body")))
                throw ConfigError(
                    "AddFault: give the body as the attribute 'body' or as one "
                    "element, not more");
            // The child is written back as XML text, so ParseFault finds the body in the same
            // attribute whichever way it was given.
            if (!body.empty())
                rule.Root().SetAttribute(u"body", body[0].Xml());
            m_simulator.AddFault(target, ParseFault(rule.Root()));
        } else if (name == u"ClearFaults") {
            m_simulator.ClearFaults();
        } else if (name == u"Disconnect") {
            CheckAttributes(command, {u"controller", u"proofer"});
            m_simulator.Disconnect(
                {controller(), TextAttribute(command, u"proofer").value_or(""), false});
        } else if (name == u"SetMirror") {
            CheckAttributes(command, {u"controller", u"proofer", u"on"});
            m_simulator.SetMirror(
                {controller(), TextAttribute(command, u"proofer").value_or(""), false},
                BoolAttribute(command, u"on", true));
        } else if (name == u"SetProofer") {
            CheckAttributes(command, {u"controller", u"proofer", u"acceptsNewerIdentifier"});
            // Tested here because the default of BoolAttribute would quietly turn a missing
            // attribute into true.
            if (!command.HasAttribute(u"acceptsNewerIdentifier"))
                throw ConfigError("SetProofer: attribute 'acceptsNewerIdentifier' is required");
            m_simulator.SetAcceptsNewerIdentifier(
                controller(), TextAttribute(command, u"proofer").value_or(""),
                BoolAttribute(command, u"acceptsNewerIdentifier", true));
        } else if (name == u"Violations") {
            reply.text = ViolationLines();
        } else if (name == u"ClearViolations") {
            m_simulator.ClearViolations();
        } else if (name == u"Proofs") {
            CheckAttributes(command, {u"controller", u"proofer"});
            // An empty string is no filter for ProofLines, so Proofs without attributes lists the
            // proofs of all controllers.
            reply.text = ProofLines(TextAttribute(command, u"controller").value_or(""),
                                    TextAttribute(command, u"proofer").value_or(""));
        } else {
            throw ConfigError("unknown command <" + plat::Utf16ToUtf8(name) + ">");
        }
        // Reached by a branch that did not throw, Quit included, and appended after any listing.
        reply.text += "ok\n";
    } catch (const plat::XmlParseError& error) {
        // Handlers are tried in order, so this one stands before std::exception to give unparsable
        // input its own wording. Both assign instead of appending: an error reply holds the error
        // alone, without output gathered earlier.
        reply.text = std::string("error: not one XML element: ") + error.what() + "\n";
    } catch (const std::exception& error) {
        reply.text = std::string("error: ") + error.what() + "\n";
    }
    return reply;
}

// Each value is a separate query by name. With no controllers the text is empty and the reply is a
// bare "ok".
std::string ControlChannel::List() const {
    std::string text;
    for (const auto& controller : m_simulator.ControllerNames()) {
        text += "controller '" + controller + "' at " + m_simulator.Address(controller) +
                " CSD port " + std::to_string(m_simulator.CsdPort(controller)) + " Seq# " +
                std::to_string(m_simulator.Seq(controller)) + "\n";
        for (const auto& proofer : m_simulator.Proofers(controller)) {
            const ProoferPorts ports = m_simulator.Ports(controller, proofer);
            text += "  proofer '" + proofer + "' DFE port " + std::to_string(ports.dfe) +
                    " UI port " + std::to_string(ports.ui) + "\n";
        }
        for (const auto& phantom : m_simulator.Phantoms(controller))
            text += "  phantom proofer '" + phantom + "'\n";
    }
    return text;
}

std::string ControlChannel::ProofLines(const std::string& controller,
                                       const std::string& proofer) const {
    std::string text;
    for (const ReceivedProof& proof : m_simulator.ReceivedProofs()) {
        // Both filters must match, and an empty one matches everything: controller "A" with an
        // empty proofer keeps all proofs of A, "A" with "P" just those of P under A.
        if ((!controller.empty() && proof.controller != controller) ||
            (!proofer.empty() && proof.proofer != proofer))
            continue;
        text += "proof " + proof.guid + " [" + proof.controller + "/" + proof.proofer + "] " +
                OutcomeName(proof.outcome) + ", " + std::to_string(proof.files.size()) +
                " files, " + std::to_string(proof.bytes) + " bytes, " +
                std::to_string(proof.packets) + " packets, " +
                std::to_string(proof.violations.size()) + " violations" +
                (proof.directory.empty() ? "" : ", in " + proof.directory) + "\n";
    }
    return text;
}

std::string ControlChannel::ViolationLines() const {
    std::string text;
    for (const Violation& violation : m_simulator.Violations())
        text += "violation [" + violation.where + "] " + violation.exchange + ": " +
                violation.text + "\n";
    return text;
}

}  // namespace sim
