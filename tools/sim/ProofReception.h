// One proof a simulated protocol-17 proofer accepted: its data port (or its "PRFD"
// messages), the reassembly and checks of its packets, the decoding of each file, what the
// store keeps of it, the data faults it was given, its outcome and, once completed, its
// status timeline.
//
// Threads: the data port's thread feeds it, or the protocol connection's thread ("PRFD");
// the protocol connection's thread also completes it; status queries come from any
// connection's thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DataReceiver.h"
#include "FaultPlan.h"
#include "PacketReassembler.h"
#include "ProofCatalog.h"
#include "ProofImages.h"
#include "ProofRequestChecks.h"
#include "ProofStore.h"
#include "ReceivedIprf.h"
#include "StopSignal.h"

namespace sim {

class Connection;

struct ReceptionSetup {
    std::string guid;  // registry form
    std::string controller;
    std::string proofer;
    checks::RequestFacts facts;
    std::vector<int32_t> fileNumbers;  // one per name of facts.fileNames
    bool halftone = false;
    bool protocolPortData = false;  // the proofer takes the data as "PRFD" messages
    std::optional<Fault> dataFault;
    bool spoiled = false;  // the answer was spoiled: the client may end the proof any way
    std::vector<std::string> requests;  // the request documents, the accepted one last
    std::string storeRoot;              // empty: nothing is stored
    int printMs = 0;
    // 16: the older protocol. Its one file "image.iprf" holds four 1-bit planes, kept as one
    // TIFF per plane; the proof is complete once its data is in (it has no completion).
    int protocol = 17;
};

// What the reception needs of its proofer's service.
struct ReceptionHooks {
    std::function<void(std::string_view exchange, std::string text)> violate;
    std::function<void(const std::string& line)> log;
    std::function<void()> pushAbort;  // sends the "ProofData" that abandons the proof
    ProofCatalog* catalog = nullptr;
};

class ProofReception {
  public:
    ProofReception(ReceptionSetup setup, ReceptionHooks hooks);
    ~ProofReception();
    ProofReception(const ProofReception&) = delete;
    ProofReception& operator=(const ProofReception&) = delete;

    const std::string& Guid() const { return m_setup.guid; }
    const Connection* ProtocolConnection() const { return m_protocol.load(); }
    void SetProtocolConnection(const Connection* connection) { m_protocol = connection; }
    uint32_t PacketSize() const { return m_setup.facts.packetSize; }
    bool TakesProtocolPortData() const { return m_setup.protocolPortData; }

    // Opens the data port (before the proof is accepted); throws std::system_error.
    uint16_t OpenDataPort(in_addr address);
    // Starts reading the data port and records the acceptance and its answer.
    void Start(const std::string& response);
    // A violation found in an exchange of this proof: recorded and listed with it.
    void Violate(std::string_view exchange, std::string text);

    // A "PRFD" message: called before its trailing packet is read (false: close the
    // connection instead), then with the packet.
    bool BeforeProtocolPortPacket(const Connection& connection);
    void OnProtocolPortPacket(const uint8_t* data, size_t size);

    // The completion request: waits until the data is drained, checks what came, keeps the
    // request; returns the reason to refuse it (empty: success).
    std::string Complete(std::string_view body, const std::vector<std::string>& problems,
                         size_t separations, const Connection& connection);
    // The answer that went out (built before any spoiling): the outcome follows it.
    void Answered(bool success, const std::string& response);

    // The protocol connection ended; a proof that did not finish is broken.
    void ProtocolClosed();
    void Stop();
    // The data thread has ended and may be joined.
    bool DataDone() const;
    void JoinData() { m_data.Join(); }

    bool Active() const;  // still counts against the proofer's limit
    // "downloading" while data comes, the timeline once completed; none when it ended
    // otherwise.
    struct Status {
        std::u16string status;
        int progress = 0;
    };
    std::optional<Status> CurrentStatus() const;
    ReceivedProof Snapshot() const;

  private:
    void Feed(const uint8_t* data, size_t size);
    // Applies the data fault before the next packet; false: close the data connection.
    bool Gate(const std::function<bool()>& closed);
    ImageExpectation Expectation() const;
    void OnPayload(size_t index, const uint8_t* data, size_t size);
    void OnFile(size_t index, std::vector<uint8_t>&& bytes);
    void DataEnded(bool closedHere);
    void Settle();  // takes the reassembler's state into the outcome
    void SetOutcome(ProofOutcome outcome);
    void Publish();
    void WriteSummary();
    std::string Mode() const;

    ReceptionSetup m_setup;
    ReceptionHooks m_hooks;
    std::atomic<const Connection*> m_protocol{nullptr};  // compared only, never used
    ProofStore m_store;
    StopSignal m_stop;
    DataReceiver m_data;

    // The reassembly, the decoding and the pictures, fed by one thread at a time.
    std::mutex m_feedMutex;
    PacketReassembler m_reassembler;
    std::unique_ptr<PreviewCanvas> m_preview;
    // Without a store: the file being decoded as its packets come, and its index.
    std::unique_ptr<ReceivedIprfReader> m_streaming;
    size_t m_streamingIndex = 0;
    uint64_t m_filesBytesBefore = 0;  // payload bytes of the files before the current one

    std::mutex m_summaryMutex;   // one summary.txt written at a time
    mutable std::mutex m_mutex;  // guards what follows
    std::condition_variable m_changed;
    ProofOutcome m_outcome = ProofOutcome::kReceiving;
    PacketReassembler::State m_dataState = PacketReassembler::State::kReceiving;
    bool m_streamEnded = false;  // the data port's stream ended (or none is used)
    bool m_dataThreadDone = false;
    bool m_spoiled = false;
    bool m_faultFired = false;
    bool m_aborted = false;
    bool m_completionSeen = false;
    bool m_protocolGone = false;
    bool m_dataCut = false;  // the data port was given up when the protocol connection ended
    std::chrono::steady_clock::time_point m_lastData;
    bool m_feeding = false;  // a packet is being taken in (its file decoded)
    std::chrono::steady_clock::time_point m_completedAt;
    std::vector<ReceivedFile> m_files;
    uint64_t m_packets = 0;
    uint64_t m_bytes = 0;
    size_t m_separations = 0;
    size_t m_dataViolations = 0;
    std::vector<std::string> m_violations;
};

// The receptions of one proofer.
class ProofReceptions {
  public:
    ~ProofReceptions() { StopAll(); }

    void Add(std::shared_ptr<ProofReception> reception);
    std::shared_ptr<ProofReception> Find(std::u16string_view guid) const;
    // The latest proof accepted on a protocol connection.
    std::shared_ptr<ProofReception> LatestOn(const Connection* connection) const;
    size_t Active() const;
    std::optional<ProofReception::Status> Status(std::u16string_view guid) const;
    // File numbers go up across the proofer's proofs, so that they are never file indexes.
    int32_t NextFileNumber();

    // The requests a connection sent since its last accepted proof (busy answers between).
    struct Attempts {
        std::vector<std::string> requests;
        std::optional<uint32_t> lastAdditional;  // numberAdditionalAttempts of the last
        bool lastBusy = false;
    };
    Attempts& AttemptsOf(const Connection* connection);  // call with Lock() held
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock(m_mutex); }

    void ConnectionEnded(const Connection* connection);
    void StopAll();

  private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ProofReception>> m_receptions;
    std::vector<std::pair<const Connection*, Attempts>> m_attempts;
    int32_t m_nextFileNumber = 1;
};

std::string SummaryText(const ReceivedProof& proof);

}  // namespace sim
