// What the proof inbox shows, taken from a running simulator in one go: its controllers and
// proofers, every proof its proofers received, and the violations it recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

struct FileRow {
    std::string name;
    int32_t number = 0;
    uint64_t bytes = 0;
    bool complete = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t planes = 0;
    int32_t bitsPerSample = 0;
    uint32_t rows = 0;
};

struct ProofRow {
    std::string guid;  // registry form
    std::string controller;
    std::string proofer;
    std::string outcome;  // "receiving", "complete", ...
    std::string status;   // the proofer's status table: "downloading" ... "printed"; or empty
    int progress = 0;
    std::string mode;  // "data port", "protocol port", "raw blocks"
    uint32_t packetSize = 0;
    uint64_t bytes = 0;
    uint64_t packets = 0;
    size_t requests = 0;
    size_t separations = 0;
    std::vector<FileRow> files;
    std::vector<std::string> violations;
    std::string directory;  // where the store keeps it; empty when not kept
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
