// Fault injection: what the simulator does wrong on purpose, per exchange.
//
// A rule names an exchange ("capabilities", "versionCheck", "discovery", ... or "any" for
// every TCP exchange), a fault kind and its parameters, and how many matching exchanges it
// lets pass first (skip) and how many it then spoils (count, -1 for all). Every controller,
// proofer and phantom proofer has its own plan; a proofer's or phantom's rules are asked
// before its controller's.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class FaultKind {
    kNoAnswer,       // nothing is sent; the connection stays open
    kDelay,          // the answer leaves after delayMs
    kError,          // an error document instead of the answer
    kMalformed,      // a body that is not well-formed XML
    kDoctype,        // the answer with a DOCTYPE (and an entity) after its declaration
    kWrongKey,       // the answer with another nKey (the bitwise complement)
    kWrongType,      // the answer with message type "XBAD"
    kClose,          // the connection is closed instead of answering
    kSplitHeader,    // the 16 header bytes go out one by one, then the body
    kPartialHeader,  // the first `bytes` header bytes, then silence on this connection
    kHugeLength,     // a header whose length field is `length`, then silence
    kBusy,           // an error document saying the proofer is busy (error number 34)
    kReply,          // the answer carries `body` instead of its own
    kPartialBody,    // the header and the first `bytes` body bytes, then silence
    kCut,            // the first `bytes` bytes of the message, then the connection closes
    kLate,           // the answer waits and leaves right after the next message on the connection
    // Proof requests ("proofRequest"): answers a client cannot use for its proof.
    kWrongRoot,             // the answer's root is not "ProofResponse"
    kNoProof,               // "ProofResponse" with neither "Proof" nor "Error"
    kExtraFile,             // one "File" more than the request named
    kMissingFile,           // the last "File" left out
    kBadDataPort,           // "dataPort" is `text` (default 65536)
    kDataPortNotListening,  // a data port nobody listens on
    // The data of a proof ("data"), after `packets` packets.
    kAbort,         // the proofer abandons the proof ("ProofData" naming it); also on
                    // "addProofFile": the file is taken, then the controller aborts the proof
    kCloseData,     // the data connection is closed
    kPauseReading,  // nothing is read for delayMs
    kStopReading,   // nothing is read any more
    // Completion requests ("proofComplete").
    kFailure,    // success="false" with failureReason `text`
    kWrongGuid,  // the answer names another proof
    kNoSuccess,  // the answer lacks "success"
    // The UI service's colour table answers ("colorTable").
    kStatusNotOk,  // "status" is "Failed"
    kBadSize,      // "DataSize" is `text` (default: one more than the length of "Data")
    kBadBase64,    // "Data" is not Base64
    // The UI service's screen tile answers ("screenTiles").
    kBadTiles,  // the "ScreenTiles" element lacks the screen of plane 3
};

struct Fault {
    FaultKind kind = FaultKind::kNoAnswer;
    int delayMs = 1000;
    int bytes = 7;
    uint32_t length = 104857601;  // one byte above what a client accepts (4294967291 reads as -5)
    // The body to send instead of the answer's own; every kind that sends a body takes it
    // (required by kReply).
    std::optional<std::string> body{};
    // kWrongKey: the nKey to send (default: the complement of the request's).
    std::optional<uint32_t> key{};
    // kWrongType: the message type to send (default "XBAD").
    std::optional<uint32_t> type{};
    int packets = 1;        // data faults: after this many packets
    std::string text = {};  // failure reason, data port text
};

struct FaultRule {
    std::string exchange;
    Fault fault;
    int skip = 0;
    int count = -1;
};

// The message type of answers spoiled by kWrongType unless the fault names another.
inline constexpr char kWrongTypeText[] = "XBAD";

std::optional<FaultKind> ParseFaultKind(std::string_view name);
std::string FaultKindName(FaultKind kind);

// Every exchange name a rule may carry, and whether a kind makes sense for it (datagram
// exchanges know only noAnswer, delay and malformed; a malformed datagram is cut short; the
// proof kinds belong to their own exchange, and "data" knows only its own kinds).
bool IsKnownExchange(std::string_view exchange);
bool IsDatagramExchange(std::string_view exchange);
bool KindAppliesTo(FaultKind kind, std::string_view exchange);
// Throws std::invalid_argument with a readable reason when the rule cannot be used.
void ValidateRule(const FaultRule& rule);

// The body a spoiling kind sends in place of a well-formed serialisation; other kinds
// return the body unchanged.
std::string SpoilBody(FaultKind kind, std::string body);

class FaultPlan {
  public:
    void Add(const FaultRule& rule);
    void Clear();
    // The fault to apply to this exchange now, if any; counts the exchange.
    std::optional<Fault> Take(std::string_view exchange);

  private:
    struct Active {
        FaultRule rule;
        int seen = 0;
        int applied = 0;
    };
    std::mutex m_mutex;
    std::vector<Active> m_rules;
};

// Asks each plan in turn (the most specific first).
std::optional<Fault> TakeFault(std::initializer_list<FaultPlan*> plans, std::string_view exchange);

}  // namespace sim
