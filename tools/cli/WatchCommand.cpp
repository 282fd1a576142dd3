// tavrin watch: proofer-changed and proofer-removed events as they arrive.
#include <iostream>

#include "Commands.h"
#include "Failure.h"
#include "Text.h"
#include "Wakeup.h"

namespace cli {
namespace {

void Print(const ProoferEvent& event) {
    std::cout << (event.kind == ProoferEvent::Kind::Changed ? "changed " : "removed ") << event.name
              << std::endl;
}

}  // namespace

int RunWatch(const GlobalOptions& options, const WatchArgs& args) {
    std::optional<Clock::time_point> deadline;
    if (options.timeoutSeconds) {
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(*options.timeoutSeconds));
    }
    CProoferEvents events;
    const CStopOnSignal stop(events.Wakeup());
    const CSession session(options.session);
    events.Install();
    for (const auto& name : args.monitored)
        Check(TAVRIN_StartProoferMonitor(Utf16(name).c_str()));
    std::cerr << "tavrin: watching proofer events"
              << (deadline ? " for " + ShortNumber(*options.timeoutSeconds) + " s" : "")
              << " (Ctrl-C stops)" << std::endl;

    for (;;) {
        for (const auto& event : events.Take())
            Print(event);
        if (stop.Requested() || !events.Wakeup().WaitUntil(deadline))
            break;
    }
    for (const auto& event : events.Take())
        Print(event);
    return kExitSuccess;
}

}  // namespace cli
