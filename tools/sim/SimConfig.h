// The simulator's configuration: controllers, their proofers and phantom proofers, proof
// states and fault rules, read from an XML file (format in README.md and --help).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Capabilities.h"
#include "DeviceLinkGenerator.h"
#include "FaultPlan.h"
#include "ScreenTileGenerator.h"
#include "platform/Xml.h"

namespace sim {

// A port given as "auto": chosen by the system when the socket opens.
inline constexpr int kAutoPort = -1;
inline constexpr int kDefaultCsdPort = 30202;
// The n-th proofer of a controller (from 0) defaults to DFE port 30208 + 2n, UI port one more.
inline constexpr int kFirstDfePort = 30208;

struct ProofState {
    std::u16string guid;
    std::u16string status;
    std::u16string progress;
};

struct ProoferConfig {
    std::string name;  // raw name (UTF-8, at most 32 bytes); a table-less controller's own name
    int protocol = 17;
    int dfePort = kFirstDfePort;  // 0: not served (the table entry then has DFE port 0)
    int uiPort = kFirstDfePort + 1;
    // false: requests that carry the newer protocol-17 identifier are answered without
    // "protocolVersion", as by a controller that knows only the older one.
    bool acceptsNewerIdentifier = true;
    // Protocol-17 proofs: at most this many are received at once (more: busy); the data
    // may come as "PRFD" messages on the protocol port; a completed proof prints in this
    // many milliseconds.
    int maxProofs = 4;
    bool acceptsDataOnProtocolPort = false;
    int printMs = 3000;
    Capabilities capabilities;
    std::vector<ProofState> proofs;
    std::vector<FaultRule> faults;
    // What a protocol-16 proofer's UI service sends.
    ScreenTileConfig screenTiles;
    DeviceLinkConfig colorTable;
};

struct PhantomConfig {
    std::string name;  // full "Site/Proofer" name as the CSD service lists it
    Capabilities capabilities;
    std::vector<FaultRule> faults;
};

struct ControllerConfig {
    std::string name;  // friendly name (at most 64 bytes)
    std::string mac;   // the controller key (at most 20 bytes)
    std::string address = "127.0.0.1";
    int csdPort = kDefaultCsdPort;  // 0: no CSD service
    int seq = 1;
    bool table = true;
    bool announce = true;
    int announceTtl = 1;
    std::vector<ProoferConfig> proofers;
    std::vector<PhantomConfig> phantoms;
    std::vector<FaultRule> faults;
};

struct SimConfig {
    bool log = false;
    std::string store;  // folder the received proofs are kept in; empty: none
    std::vector<ControllerConfig> controllers;
};

// Throw ConfigError with the element the problem is in.
SimConfig ParseConfig(const plat::XmlDocument& document);
SimConfig ParseConfigText(std::string_view text);
SimConfig LoadConfigFile(const std::string& path);

// The pieces, also used by the control channel. `index` is the proofer's position on its
// controller (for the default ports).
ProoferConfig ParseProofer(const plat::XmlElement& element, size_t index);
PhantomConfig ParsePhantom(const plat::XmlElement& element);
FaultRule ParseFault(const plat::XmlElement& element);
ProofState ParseProofState(const plat::XmlElement& element);
// Port attribute: a number from 0 to 65535 or "auto".
int ParsePort(const plat::XmlElement& element, std::u16string_view name, int fallback);

// Checks one controller on its own (names, sizes, table rules); throws ConfigError.
void ValidateController(const ControllerConfig& controller);

}  // namespace sim
