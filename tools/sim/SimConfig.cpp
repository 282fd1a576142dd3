/*
 * Turns the XML configuration into a SimConfig, from text or from a file. The parser of each
 * element first checks its attributes and children against a permitted list, then reads values
 * with their ranges and defaults, and then descends into its children. ParseController validates a
 * controller once its children are in place, and ParseConfig adds the checks that compare
 * controllers with each other. XML parse errors and rule errors are rethrown as ConfigError, so
 * callers have one type to catch for them.
 */
#include "SimConfig.h"

#include <cstdio>
#include <set>

#include "ConfigError.h"
#include "Net.h"
#include "platform/Text.h"
#include "wire/DiscoveryRecord.h"
#include "wire/MessageHeader.h"

namespace sim {
namespace {

// Changes ASCII letters only, whatever the locale. The bytes of other UTF-8 characters stay as
// they are, so "É" and "é" remain different.
std::string Lower(std::string text) {
    for (char& ch : text) {
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    }
    return text;
}

// The last byte is the index plus one in hexadecimal: index 0 ends in 01, index 9 in 0A. It wraps
// after 255, so index 256 ends in 01 again, which ParseConfig then reports as a duplicate. The 17
// characters fit the 20-byte limit of the mac text.
std::string DefaultMac(size_t index) {
    char text[24];
    std::snprintf(text, sizeof(text), "02-00-5E-00-00-%02X",
                  static_cast<unsigned>(index + 1) & 0xFF);
    return text;
}

// `index` is the controller's position in the file and serves only to derive a default mac text.
ControllerConfig ParseController(const plat::XmlElement& element, size_t index) {
    CheckAttributes(element, {u"name", u"mac", u"address", u"csdPort", u"seq", u"table",
                              u"announce", u"announceTtl"});
    CheckChildren(element, {u"Proofer", u"Phantom", u"Fault"});
    ControllerConfig controller;
    controller.name = RequiredText(element, u"name");
    controller.mac = TextAttribute(element, u"mac").value_or(DefaultMac(index));
    // When the attribute is missing, the default from the struct stays.
    controller.address = TextAttribute(element, u"address").value_or(controller.address);
    controller.csdPort = ParsePort(element, u"csdPort", kDefaultCsdPort);
    controller.seq = static_cast<int>(IntAttribute(element, u"seq", 0, 255).value_or(1));
    controller.table = BoolAttribute(element, u"table", true);
    controller.announce = BoolAttribute(element, u"announce", true);
    controller.announceTtl =
        static_cast<int>(IntAttribute(element, u"announceTtl", 1, 255).value_or(1));
    // The size before the push is the position of this proofer, from which its default ports
    // follow: 0 for the first, 1 for the second.
    for (const auto& child : element.Children(u"Proofer"))
        controller.proofers.push_back(ParseProofer(child, controller.proofers.size()));
    for (const auto& child : element.Children(u"Phantom"))
        controller.phantoms.push_back(ParsePhantom(child));
    for (const auto& child : element.Children(u"Fault"))
        controller.faults.push_back(ParseFault(child));
    // Must come before the validation, which refuses empty names: such a proofer need not give
    // one, and a name it does give is overwritten.
    if (!controller.table) {
        // The controller is its own proofer: the record names it by the friendly name.
        for (auto& proofer : controller.proofers)
            proofer.name = controller.name;
    }
    // ValidateController sees no XML, so the element is added to its message here.
    try {
        ValidateController(controller);
    } catch (const ConfigError& error) {
        throw ConfigError(Describe(element) + ": " + error.what());
    }
    return controller;
}

}  // namespace

// "auto" is matched exactly, in lower case, and before the text is read as a number.
int ParsePort(const plat::XmlElement& element, std::u16string_view name, int fallback) {
    const auto text = element.Attribute(name);
    if (!text)
        return fallback;
    if (*text == u"auto")
        return kAutoPort;
    // The attribute is known to be present, so the dereference relies on IntAttribute either
    // giving a value or throwing.
    return static_cast<int>(*IntAttribute(element, name, 0, 65535));
}

// An empty name passes here, because only the caller knows whether the proofer needs one of its
// own; ValidateController and SimController::AddProofer refuse it where it matters.
ProoferConfig ParseProofer(const plat::XmlElement& element, size_t index) {
    CheckAttributes(element, {u"name", u"protocol", u"dfePort", u"uiPort", u"family", u"product",
                              u"acceptsNewerIdentifier", u"maxProofs", u"acceptsDataOnProtocolPort",
                              u"printMs"});
    // Family, product and the lists of media, profiles and layouts are permitted here but not read
    // by this function itself: the whole element goes to Capabilities::Read below.
    CheckChildren(element, {u"MediaConfigurations", u"ICCProfiles", u"Layouts", u"Proof", u"Fault",
                            u"ScreenTiles", u"ColorTable"});
    ProoferConfig proofer;
    proofer.name = TextAttribute(element, u"name").value_or("");
    proofer.protocol = static_cast<int>(IntAttribute(element, u"protocol", 16, 17).value_or(17));
    // Index 2 gives 30208 + 4 = 30212 for DFE and 30213 for UI. The UI default follows the index
    // and not a configured dfePort: the first proofer with only dfePort="40000" keeps UI port
    // 30209.
    const int defaultDfe = kFirstDfePort + 2 * static_cast<int>(index);
    proofer.dfePort = ParsePort(element, u"dfePort", defaultDfe);
    proofer.uiPort = ParsePort(element, u"uiPort", defaultDfe + 1);
    proofer.acceptsNewerIdentifier = BoolAttribute(element, u"acceptsNewerIdentifier", true);
    proofer.maxProofs = static_cast<int>(IntAttribute(element, u"maxProofs", 0, 1000).value_or(4));
    proofer.acceptsDataOnProtocolPort = BoolAttribute(element, u"acceptsDataOnProtocolPort", false);
    proofer.printMs =
        static_cast<int>(IntAttribute(element, u"printMs", 0, 3600000).value_or(3000));
    proofer.capabilities = Capabilities::Read(element);
    for (const auto& child : element.Children(u"Proof"))
        proofer.proofs.push_back(ParseProofState(child));
    for (const auto& child : element.Children(u"Fault"))
        proofer.faults.push_back(ParseFault(child));
    // Without the element, the defaults of the generator's configuration stay; the same holds for
    // the color table.
    if (const auto tiles = element.FirstChild(u"ScreenTiles"))
        proofer.screenTiles = ParseScreenTileConfig(tiles);
    if (const auto table = element.FirstChild(u"ColorTable"))
        proofer.colorTable = ParseDeviceLinkConfig(table);
    return proofer;
}

PhantomConfig ParsePhantom(const plat::XmlElement& element) {
    CheckAttributes(element, {u"name", u"family", u"product"});
    CheckChildren(element, {u"MediaConfigurations", u"ICCProfiles", u"Layouts", u"Fault"});
    PhantomConfig phantom;
    phantom.name = RequiredText(element, u"name");
    phantom.capabilities = Capabilities::Read(element);
    for (const auto& child : element.Children(u"Fault"))
        phantom.faults.push_back(ParseFault(child));
    return phantom;
}

// Every parameter is read and given its default whatever the kind, so a parameter that the kind
// does not use is no error at this point. Children are not checked against a list, because any
// element may be the body.
FaultRule ParseFault(const plat::XmlElement& element) {
    CheckAttributes(element, {u"exchange", u"kind", u"delayMs", u"skip", u"count", u"bytes",
                              u"length", u"body", u"key", u"type", u"packets", u"text"});
    FaultRule rule;
    rule.exchange = RequiredText(element, u"exchange");
    const std::string kindText = RequiredText(element, u"kind");
    const auto kind = ParseFaultKind(kindText);
    if (!kind)
        throw ConfigError(Describe(element) + ": unknown fault kind '" + kindText + "'");
    rule.fault.kind = *kind;
    rule.fault.delayMs =
        static_cast<int>(IntAttribute(element, u"delayMs", 0, 3600000).value_or(1000));
    rule.fault.bytes = static_cast<int>(IntAttribute(element, u"bytes", 0, 104857600).value_or(7));
    // Read as a wide integer because the range goes up to 0xFFFFFFFF. The default is one more than
    // 100 MiB (100 * 1048576 = 104857600), just above the body length that Service reports as too
    // large.
    rule.fault.length = static_cast<uint32_t>(
        IntAttribute(element, u"length", 0, 0xFFFFFFFFLL).value_or(104857601));
    rule.fault.packets =
        static_cast<int>(IntAttribute(element, u"packets", 0, 100000000).value_or(1));
    rule.fault.text = TextAttribute(element, u"text").value_or("");
    // The body to send: the attribute's text as it is, or the one child element's XML.
    const auto children = element.Children();
    if (children.size() > 1 || (!children.empty() && element.HasAttribute(u"body")))
        throw ConfigError(Describe(element) +
                          ": give the body as the attribute 'body' or as one element, not more");
    // An absent attribute leaves the body unset, which is not the same as an empty body given as
    // body="".
    rule.fault.body =
        children.empty() ? TextAttribute(element, u"body") : plat::Utf16ToUtf8(children[0].Xml());
    // Set only when given, so that key="0" can be told from no key at all.
    if (const auto key = IntAttribute(element, u"key", 0, 0xFFFFFFFFLL))
        rule.fault.key = static_cast<uint32_t>(*key);
    if (const auto type = TextAttribute(element, u"type")) {
        // GetBE32 reads exactly four bytes, so the length has to be checked first. The first
        // character becomes the highest byte: "QUIT" gives 0x51554954.
        if (type->size() != 4)
            throw ConfigError(Describe(element) + ": attribute 'type' must have four characters");
        rule.fault.type = msg::GetBE32(reinterpret_cast<const uint8_t*>(type->data()));
    }
    rule.skip = static_cast<int>(IntAttribute(element, u"skip", 0, 1000000).value_or(0));
    rule.count = static_cast<int>(IntAttribute(element, u"count", -1, 1000000).value_or(-1));
    try {
        // ValidateRule reports with std::invalid_argument; it is turned into ConfigError to name
        // the element.
        ValidateRule(rule);
    } catch (const std::invalid_argument& error) {
        throw ConfigError(Describe(element) + ": " + error.what());
    }
    return rule;
}

// Status and progress stay plain text and are not compared with known values, so a configuration
// can use any.
ProofState ParseProofState(const plat::XmlElement& element) {
    CheckAttributes(element, {u"guid", u"status", u"progress"});
    CheckChildren(element, {});
    ProofState state;
    state.guid = plat::Utf8ToUtf16(RequiredText(element, u"guid"));
    state.status = plat::Utf8ToUtf16(RequiredText(element, u"status"));
    state.progress = element.AttributeOr(u"progress", u"0");
    return state;
}

// Stops at the first problem. Lengths are counted in UTF-8 bytes, not in characters, so "ü" takes
// two.
void ValidateController(const ControllerConfig& controller) {
    if (controller.name.empty() || controller.name.size() > disc::kLenFriendlyName)
        throw ConfigError("the name must have 1 to 64 bytes");
    if (controller.mac.empty() || controller.mac.size() > disc::kLenMacAddress)
        throw ConfigError("the mac text must have 1 to 20 bytes");
    // SimController dereferences the parsed address without a test when it starts, and relies on
    // this check.
    if (!net::ParseIpv4(controller.address))
        throw ConfigError("address '" + controller.address + "' is not a dotted IPv4 address");
    if (controller.seq < 0 || controller.seq > 255)
        throw ConfigError("seq must be 0 to 255");
    if (controller.table && controller.proofers.size() > disc::kMaxEntries)
        throw ConfigError("a proofer table holds at most 7 proofers");
    if (!controller.table && controller.proofers.size() != 1)
        throw ConfigError("a controller without a table is its one proofer: give exactly one");
    std::set<std::string> names;
    for (const auto& proofer : controller.proofers) {
        if (proofer.name.empty() || proofer.name.size() > disc::kLenProoferName)
            throw ConfigError("proofer names must have 1 to 32 bytes");
        // Case is ignored, as it is when SimController looks a proofer up: "Proof1" and "PROOF1"
        // could not be told apart there.
        if (!names.insert(Lower(proofer.name)).second)
            throw ConfigError("two proofers named '" + proofer.name + "'");
    }
    // A set of its own: a phantom may bear the name of a real proofer.
    std::set<std::string> phantoms;
    for (const auto& phantom : controller.phantoms) {
        if (!phantoms.insert(Lower(phantom.name)).second)
            throw ConfigError("two phantom proofers named '" + phantom.name + "'");
    }
}

SimConfig ParseConfig(const plat::XmlDocument& document) {
    const plat::XmlElement root = document.Root();
    // An empty document has no root, so that is tested before the name is read.
    if (!root || root.Name() != u"Simulator")
        throw ConfigError("the root element must be <Simulator>");
    CheckAttributes(root, {u"log", u"store"});
    CheckChildren(root, {u"Controller"});
    SimConfig config;
    config.log = BoolAttribute(root, u"log", false);
    config.store = TextAttribute(root, u"store").value_or("");
    std::set<std::string> names;
    std::set<std::string> macs;
    for (const auto& child : root.Children(u"Controller")) {
        config.controllers.push_back(ParseController(child, config.controllers.size()));
        // The reference is valid only until the next push_back, so it must not be kept beyond this
        // pass.
        const ControllerConfig& added = config.controllers.back();
        // Unlike proofer names, controller names and mac texts are compared exactly, with case.
        if (!names.insert(added.name).second)
            throw ConfigError("two controllers named '" + added.name + "'");
        if (!macs.insert(added.mac).second)
            throw ConfigError("two controllers with the mac text '" + added.mac + "'");
    }
    return config;
}

SimConfig ParseConfigText(std::string_view text) {
    try {
        // A ConfigError thrown by ParseConfig passes through unchanged; only XML errors are
        // rewritten.
        return ParseConfig(plat::XmlDocument::Parse(text));
    } catch (const plat::XmlParseError& error) {
        throw ConfigError(std::string("not a well-formed configuration: ") + error.what());
    }
}

SimConfig LoadConfigFile(const std::string& path) {
    try {
        return ParseConfig(plat::XmlDocument::Load(path));
    } catch (const plat::XmlParseError& error) {
        throw ConfigError(path + ": " + error.what());
    }
}

}  // namespace sim
