// The proofs the simulator's proofers received, across all controllers: what each proof
// came to (its outcome), its files, its counts and its violations, and where the store keeps
// it. Tests wait here for a proof to reach an outcome.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class ProofOutcome {
    kReceiving,  // accepted; data is coming
    kReceived,   // all data came; the completion request has not
    kComplete,   // the completion was answered with success
    kAbandoned,  // the client sent "QUIT"
    kAborted,    // the proofer abandoned it (a data fault)
    kFailed,     // the completion was answered with failure
    kBroken,     // the client went away without completing or abandoning
};
std::string OutcomeName(ProofOutcome outcome);
std::optional<ProofOutcome> ParseOutcome(std::string_view name);
bool IsFinal(ProofOutcome outcome);

struct ReceivedFile {
    std::string name;    // as the request named it
    int32_t number = 0;  // as the proofer assigned it
    uint64_t bytes = 0;
    bool complete = false;
    // What its header said (when it could be read).
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t planes = 0;
    int32_t bitsPerSample = 0;
    uint32_t rows = 0;
};

struct ReceivedProof {
    std::string guid;  // registry form
    std::string controller;
    std::string proofer;
    ProofOutcome outcome = ProofOutcome::kReceiving;
    std::string mode;  // "data port", "protocol port", "raw blocks"
    uint32_t packetSize = 0;
    std::vector<ReceivedFile> files;
    uint64_t bytes = 0;      // payload bytes
    uint64_t packets = 0;    // packets (or raw blocks)
    size_t requests = 0;     // proof requests that led to it (busy answers included)
    size_t separations = 0;  // "SeparationInfo" elements of the completion
    std::vector<std::string> violations;
    std::string directory;  // the store's folder; empty when the store is off
};

class ProofCatalog {
  public:
    void SetStoreRoot(std::string root);
    std::string StoreRoot() const;

    // Adds the proof or replaces the entry with its GUID.
    void Update(const ReceivedProof& proof);
    std::vector<ReceivedProof> Snapshot() const;
    // True once a proof with this GUID (any proof when empty) has the outcome; false on
    // time-out, or at once when that proof reached another final outcome.
    bool WaitFor(std::string_view guid, ProofOutcome outcome, std::chrono::milliseconds timeout);

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_storeRoot;
    std::vector<ReceivedProof> m_proofs;
};

}  // namespace sim
