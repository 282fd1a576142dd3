// tavrin list: the proofer names, once discovery has found some.
#include <algorithm>
#include <iostream>

#include "Commands.h"
#include "Wakeup.h"

namespace cli {
namespace {

// With discovery notifications turned off in the settings a proofer arrives without a
// callback, so the list is asked for again at least this often.
constexpr auto kRecheck = std::chrono::milliseconds(500);

}  // namespace

int RunList(const GlobalOptions& options, const ListArgs& args) {
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           options.timeoutSeconds.value_or(kDefaultListTimeoutSeconds)));
    CProoferEvents events;
    const CStopOnSignal stop(events.Wakeup());
    const CSession session(options.session);
    events.Install();

    // The library's first answer already waits for its first discovery round.
    std::vector<std::string> names = GetProoferNames(args.kind);
    while (names.empty() && !stop.Requested() && Clock::now() < deadline) {
        events.Wakeup().WaitUntil(std::min(deadline, Clock::now() + kRecheck));
        names = GetProoferNames(args.kind);
    }

    if (args.json) {
        std::cout << JsonText(Json(names));
    } else {
        for (const auto& name : names)
            std::cout << name << '\n';
    }
    if (names.empty())
        std::cerr << "tavrin: no proofers found\n";
    return kExitSuccess;
}

}  // namespace cli
