#include "StatusTimeline.h"

namespace sim {

ProofStatusNow StatusAfterCompletion(int64_t elapsedMs, int64_t printMs) {
    if (printMs <= 0 || elapsedMs >= printMs)
        return {u"printed", 100};
    // Tenths of the print time: one each for the three steps before printing, then seven
    // for printing itself.
    const int64_t step = elapsedMs * 10 / printMs;
    if (step < 1)
        return {u"downloaded", 100};
    if (step < 2)
        return {u"processing", 0};
    if (step < 3)
        return {u"placedOnSheet", 0};
    const int64_t printing = elapsedMs - printMs * 3 / 10;
    const int64_t span = printMs - printMs * 3 / 10;
    const int64_t percent = span > 0 ? printing * 100 / span : 100;
    return {u"printing", static_cast<int>(percent > 100 ? 100 : percent)};
}

}  // namespace sim
