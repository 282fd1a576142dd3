// What the job tests against the in-process simulator read from it: a received proof by its
// GUID, and every violation as one text for a failure message.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Simulator.h"

namespace jobs_test {

inline sim::ReceivedProof ReceivedProofOf(const sim::Simulator& in_sim,
                                          const std::string& in_sGuid) {
    for (const sim::ReceivedProof& proof : in_sim.ReceivedProofs()) {
        if (proof.guid == in_sGuid)
            return proof;
    }
    ADD_FAILURE() << "no proof " << in_sGuid;
    return {};
}

inline std::string ViolationText(const sim::Simulator& in_sim) {
    std::string text;
    for (const sim::Violation& v : in_sim.Violations())
        text += v.where + ": " + v.text + "\n";
    return text;
}

}  // namespace jobs_test
