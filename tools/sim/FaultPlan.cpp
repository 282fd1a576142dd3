/*
 * Turns the words of a fault rule into checked values, keeps the rules and decides which one
 * applies to an exchange. The name tables are the base: ParseFaultKind and FaultKindName read one,
 * and the exchange checks read the other two. A rule passes ValidateRule inside Add before it
 * joins a plan, so Take can rely on its ranges without testing them again. Take then counts
 * exchanges against the rules under the plan's mutex, and TakeFault does this over several plans
 * until one gives a fault. SpoilBody stands apart: it keeps no state and only edits the text it is
 * given.
 */
#include "FaultPlan.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace sim {
namespace {

// Both directions of the name lookup read this table, so a new kind needs a row here and the array
// size raised with it. With fewer rows than the size, the rest would be value-initialised to
// kNoAnswer with an empty name, and an empty string would then parse as a kind.
constexpr std::array<std::pair<FaultKind, std::string_view>, 33> kKindNames = {{
    {FaultKind::kNoAnswer, "noAnswer"},
    {FaultKind::kDelay, "delay"},
    {FaultKind::kError, "error"},
    {FaultKind::kMalformed, "malformed"},
    {FaultKind::kDoctype, "doctype"},
    {FaultKind::kWrongKey, "wrongKey"},
    {FaultKind::kWrongType, "wrongType"},
    {FaultKind::kClose, "close"},
    {FaultKind::kSplitHeader, "splitHeader"},
    {FaultKind::kPartialHeader, "partialHeader"},
    {FaultKind::kHugeLength, "hugeLength"},
    {FaultKind::kBusy, "busy"},
    {FaultKind::kReply, "reply"},
    {FaultKind::kPartialBody, "partialBody"},
    {FaultKind::kCut, "cut"},
    {FaultKind::kLate, "late"},
    {FaultKind::kWrongRoot, "wrongRoot"},
    {FaultKind::kNoProof, "noProof"},
    {FaultKind::kExtraFile, "extraFile"},
    {FaultKind::kMissingFile, "missingFile"},
    {FaultKind::kBadDataPort, "badDataPort"},
    {FaultKind::kDataPortNotListening, "dataPortNotListening"},
    {FaultKind::kAbort, "abort"},
    {FaultKind::kCloseData, "closeData"},
    {FaultKind::kPauseReading, "pauseReading"},
    {FaultKind::kStopReading, "stopReading"},
    {FaultKind::kFailure, "failure"},
    {FaultKind::kWrongGuid, "wrongGuid"},
    {FaultKind::kNoSuccess, "noSuccess"},
    {FaultKind::kStatusNotOk, "statusNotOk"},
    {FaultKind::kBadSize, "badSize"},
    {FaultKind::kBadBase64, "badBase64"},
    {FaultKind::kBadTiles, "badTiles"},
}};

// The exchange a proof kind belongs to; empty for the kinds every TCP exchange knows.
std::string_view OwnExchange(FaultKind kind) {
    // The range tests here rely on the order in which FaultKind declares its members. A new kind
    // has to stand inside its group in the enum; one placed outside these ranges gets the empty
    // result and so counts as a general TCP kind.
    if (kind >= FaultKind::kWrongRoot && kind <= FaultKind::kDataPortNotListening)
        return "proofRequest";
    if (kind >= FaultKind::kAbort && kind <= FaultKind::kStopReading)
        return "data";
    if (kind >= FaultKind::kFailure && kind <= FaultKind::kNoSuccess)
        return "proofComplete";
    if (kind >= FaultKind::kStatusNotOk && kind <= FaultKind::kBadBase64)
        return "colorTable";
    if (kind == FaultKind::kBadTiles)
        return "screenTiles";
    return {};
}

// These names decide more than the lookup: a name listed here is limited to three kinds by
// KindAppliesTo and is left out of "any" by Take.
constexpr std::array<std::string_view, 3> kDatagramExchanges = {"discovery", "unicastDiscovery",
                                                                "announcement"};
// "any" is listed as if it were an exchange so that a rule carrying it passes IsKnownExchange; its
// wider meaning is applied in Take.
constexpr std::array<std::string_view, 14> kTcpExchanges = {"versionCheck",
                                                            "remoteProofRequest",
                                                            "addProofFile",
                                                            "listPhantomProofers",
                                                            "getProoferCapabilities",
                                                            "capabilities",
                                                            "status",
                                                            "push",
                                                            "proofRequest",
                                                            "data",
                                                            "proofComplete",
                                                            "screenTiles",
                                                            "colorTable",
                                                            "any"};

}  // namespace

// The match is exact and case-sensitive: "noAnswer" is found, "noanswer" gives nullopt.
std::optional<FaultKind> ParseFaultKind(std::string_view name) {
    for (const auto& [kind, text] : kKindNames) {
        if (text == name)
            return kind;
    }
    return std::nullopt;
}

std::string FaultKindName(FaultKind kind) {
    for (const auto& [k, text] : kKindNames) {
        if (k == kind)
            return std::string(text);
    }
    // Reached only by a value without a row in the table, such as an integer cast to the enum; the
    // result does not parse back to a kind.
    return "?";
}

bool IsDatagramExchange(std::string_view exchange) {
    for (auto name : kDatagramExchanges) {
        if (name == exchange)
            return true;
    }
    return false;
}

bool IsKnownExchange(std::string_view exchange) {
    if (IsDatagramExchange(exchange))
        return true;
    for (auto name : kTcpExchanges) {
        if (name == exchange)
            return true;
    }
    return false;
}

// Datagram exchanges are settled first, because the rule at the end would let them take every
// general kind. For the rest the owning exchange decides: wrongRoot belongs to "proofRequest", so
// it is refused for "status" and also for "any", which owns no kind.
bool KindAppliesTo(FaultKind kind, std::string_view exchange) {
    if (IsDatagramExchange(exchange))
        return kind == FaultKind::kNoAnswer || kind == FaultKind::kDelay ||
               kind == FaultKind::kMalformed;
    // A remote proof's controller aborts it after taking one of its files.
    if (kind == FaultKind::kAbort && exchange == "addProofFile")
        return true;
    const std::string_view own = OwnExchange(kind);
    // "data" takes only kinds that name it as their owner, so delay, whose owner is empty, is
    // refused there although other TCP exchanges accept it.
    return exchange == "data" ? own == "data" : (own.empty() || own == exchange);
}

// The exchange name is checked first because KindAppliesTo does not reject unknown names: it would
// accept a general kind such as delay for a misspelt exchange.
void ValidateRule(const FaultRule& rule) {
    if (!IsKnownExchange(rule.exchange))
        throw std::invalid_argument("unknown exchange '" + rule.exchange + "'");
    if (!KindAppliesTo(rule.fault.kind, rule.exchange)) {
        throw std::invalid_argument("fault '" + FaultKindName(rule.fault.kind) +
                                    "' does not apply to the exchange '" + rule.exchange + "'");
    }
    // A count of -1 means no limit and passes, while -2 is refused. A count of 0 passes too and
    // gives a rule that never fires.
    if (rule.fault.delayMs < 0 || rule.skip < 0 || rule.count < -1 || rule.fault.packets < 0)
        throw std::invalid_argument("negative delayMs, skip, count or packets");
    const FaultKind kind = rule.fault.kind;
    // The header has 16 bytes, so 15 is the most that still leaves it incomplete. The default of 7
    // in Fault passes.
    if (kind == FaultKind::kPartialHeader && (rule.fault.bytes < 1 || rule.fault.bytes > 15))
        throw std::invalid_argument("bytes of a partial header must be 1 to 15");
    // Tested before the general check on negative bytes, so that a cut with 0 or fewer bytes gets
    // the more specific message. For other kinds, apart from the partial header, 0 is allowed.
    if (kind == FaultKind::kCut && rule.fault.bytes < 1)
        throw std::invalid_argument("a cut message keeps at least 1 byte (kind close sends none)");
    if (rule.fault.bytes < 0)
        throw std::invalid_argument("negative bytes");
    // Only a missing body is refused; a body that is present but empty counts as given.
    if (kind == FaultKind::kReply && !rule.fault.body)
        throw std::invalid_argument("fault 'reply' needs the body to send");
}

// Takes the body by value and edits that copy, so the caller's text stays intact unless it is
// moved in.
std::string SpoilBody(FaultKind kind, std::string body) {
    if (kind == FaultKind::kMalformed) {
        // Without its final '>' the root element never closes.
        while (!body.empty() && (body.back() == '\n' || body.back() == ' ' || body.back() == '\r'))
            body.pop_back();
        // Trailing line ends and spaces had to go first, or the last character would be a newline
        // and the bracket would stay in place.
        if (!body.empty() && body.back() == '>')
            body.pop_back();
        return body;
    }
    if (kind == FaultKind::kDoctype) {
        const std::string doctype = "\n<!DOCTYPE doc [<!ENTITY sim \"doctype\">]>";
        const size_t declarationEnd = body.find("?>");
        // The DOCTYPE must follow the XML declaration, which may only stand at the very start of a
        // document. For a declaration of 21 characters find returns 19, and the text goes in at
        // 21; without a declaration it goes in at 0.
        const size_t at = declarationEnd == std::string::npos ? 0 : declarationEnd + 2;
        body.insert(at, doctype);
        return body;
    }
    return body;
}

void FaultPlan::Add(const FaultRule& rule) {
    // Validation may throw, and it runs before the lock and the push, so a refused rule leaves the
    // plan as it was.
    ValidateRule(rule);
    std::lock_guard lock(m_mutex);
    m_rules.push_back(Active{rule});
}

void FaultPlan::Clear() {
    std::lock_guard lock(m_mutex);
    // The counters live in the same entries as the rules, so a rule added again after this starts
    // with its skip and count afresh.
    m_rules.clear();
}

// Rules are tried in the order they were added and the first that fires ends the search, so later
// rules do not count that exchange. With skip 1 and count 2, the first matching exchange passes,
// the second and third are spoiled, and from the fourth on the rule is passed over. The lock
// covers the whole search, so two connections cannot both use up the last application of a rule.
std::optional<Fault> FaultPlan::Take(std::string_view exchange) {
    std::lock_guard lock(m_mutex);
    for (Active& active : m_rules) {
        const bool matches =
            active.rule.exchange == exchange ||
            (active.rule.exchange == "any" && !IsDatagramExchange(exchange) && exchange != "data");
        if (!matches)
            continue;
        // A spent rule is passed over before it counts anything, which lets a later rule for the
        // same exchange take its turn.
        if (active.rule.count >= 0 && active.applied >= active.rule.count)
            continue;
        ++active.seen;
        // While a rule is still skipping, the search goes on, so a later matching rule may spoil
        // the very exchange that this one lets pass.
        if (active.seen <= active.rule.skip)
            continue;
        ++active.applied;
        return active.rule.fault;
    }
    return std::nullopt;
}

// Stops at the first plan that gives a fault, so the plans after it neither count nor use up this
// exchange. A plan that gives none has still counted it in its matching rules. Each plan locks its
// own mutex inside Take, so no two are held together here. Null entries are passed over, so a
// caller can leave a level out.
std::optional<Fault> TakeFault(std::initializer_list<FaultPlan*> plans, std::string_view exchange) {
    for (FaultPlan* plan : plans) {
        if (!plan)
            continue;
        if (auto fault = plan->Take(exchange))
            return fault;
    }
    return std::nullopt;
}

}  // namespace sim
