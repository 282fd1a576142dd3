#include "InboxSnapshot.h"

#include <algorithm>

#include "../Simulator.h"

namespace sim::inbox {

Snapshot TakeSnapshot(const Simulator& simulator) {
    Snapshot snapshot;
    for (const std::string& name : simulator.ControllerNames()) {
        ControllerRow controller{
            name, simulator.Address(name), simulator.CsdPort(name), simulator.Seq(name),
            {},   simulator.Phantoms(name)};
        for (const std::string& proofer : simulator.Proofers(name)) {
            const ProoferPorts ports = simulator.Ports(name, proofer);
            controller.proofers.push_back({proofer, ports.dfe, ports.ui});
        }
        snapshot.controllers.push_back(std::move(controller));
    }
    snapshot.violations = simulator.Violations();
    return snapshot;
}

std::string GuidKey(const std::string& guid) {
    std::string key = guid;
    key.erase(std::remove(key.begin(), key.end(), '{'), key.end());
    key.erase(std::remove(key.begin(), key.end(), '}'), key.end());
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return key;
}

const ProofRow* FindProof(const Snapshot& snapshot, const std::string& key) {
    for (const ProofRow& proof : snapshot.proofs)
        if (GuidKey(proof.guid) == GuidKey(key))
            return &proof;
    return nullptr;
}

}  // namespace sim::inbox
