/*
 * Copies a running simulator's state into plain rows that the inbox's views can read without
 * asking it again, and finds one proof among those rows by GUID. TakeSnapshot gathers controllers,
 * proofs and violations through separate calls, so a proofer may be gone by the time its proofs
 * are looked at.
 */
#include "InboxSnapshot.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "../Simulator.h"
#include "platform/Text.h"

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
    for (const ReceivedProof& proof : simulator.ReceivedProofs()) {
        ProofRow row{proof, {}, 0};
        try {
            if (const auto state =
                    simulator.ProofStatus(proof.controller, proof.proofer, proof.guid)) {
                row.status = plat::Utf16ToUtf8(state->status);
                // The text is cut to a percentage that can serve as a bar's width: "75" gives 75,
                // "250" gives 100, and text without a leading number gives 0.
                row.progress =
                    std::clamp(std::atoi(plat::Utf16ToUtf8(state->progress).c_str()), 0, 100);
            }
        } catch (const std::invalid_argument&) {
            // The proofer was removed since: its proofs keep their outcome, no state.
        }
        snapshot.proofs.push_back(std::move(row));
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

// Both GUIDs go through GuidKey, so "{ab-1}" finds "AB-1". The first match wins, and the pointer
// is good only while the snapshot lives unchanged.
const ProofRow* FindProof(const Snapshot& snapshot, const std::string& key) {
    for (const ProofRow& proof : snapshot.proofs)
        if (GuidKey(proof.received.guid) == GuidKey(key))
            return &proof;
    return nullptr;
}

}  // namespace sim::inbox
