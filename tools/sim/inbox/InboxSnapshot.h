// What the proof inbox shows, taken from a running simulator in one go: its controllers and
// proofers, every proof its proofers received, and the violations it recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../ProofCatalog.h"
#include "../ViolationLog.h"

namespace sim {
class Simulator;
}

namespace sim::inbox {

struct ProoferRow {
    std::string name;
    uint16_t dfePort = 0;
    uint16_t uiPort = 0;
};

struct ControllerRow {
    std::string name;
    std::string address;
    uint16_t csdPort = 0;
    int seq = 0;
    std::vector<ProoferRow> proofers;
    std::vector<std::string> phantoms;
};

struct ProofRow {
    ReceivedProof received;
    std::string status;  // the proofer's status table: "downloading" ... "printed"; or empty
    int progress = 0;
};

struct Snapshot {
    std::vector<ControllerRow> controllers;
    std::vector<ProofRow> proofs;  // in the order they were received
    std::vector<Violation> violations;
};

Snapshot TakeSnapshot(const Simulator& simulator);

// The GUID without its braces and in upper case, as the inbox's addresses carry it.
std::string GuidKey(const std::string& guid);
const ProofRow* FindProof(const Snapshot& snapshot, const std::string& key);

}  // namespace sim::inbox
