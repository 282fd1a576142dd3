// What a simulated proofer reports for a proof after its completion was accepted: the
// proof passes through "downloaded", "processing" and "placedOnSheet", prints from 0 to 100
// percent and ends "printed", all within the proofer's print time.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct ProofStatusNow {
    std::u16string status;
    int progress = 0;
};

// The status `elapsedMs` after the completion, for a print time of `printMs` (0 or less:
// printed at once).
ProofStatusNow StatusAfterCompletion(int64_t elapsedMs, int64_t printMs);

}  // namespace sim
