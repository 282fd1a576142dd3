// tavrin list: the proofer names, once discovery has found some (or the one asked for).
#include <algorithm>
#include <iostream>

#include "Commands.h"
#include "Interrupt.h"
#include "Progress.h"
#include "Text.h"
#include "Wakeup.h"

namespace cli {
namespace {

// With discovery notifications turned off in the settings a proofer arrives without a
// callback, so the list is asked for again at least this often.
constexpr auto kRecheck = std::chrono::milliseconds(500);

// `wanted` is in the list: by its name, or as the controller of a proofer in it.
bool Lists(const std::vector<std::string>& names, const std::string& wanted) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return name == wanted || name.rfind(wanted + "/", 0) == 0;
    });
}

}  // namespace

int RunList(const GlobalOptions& options, const ListArgs& args) {
    const double seconds = options.timeoutSeconds.value_or(
        args.waitFor.empty() ? kDefaultListTimeoutSeconds : kDefaultWaitForTimeoutSeconds);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    CProoferEvents events;
    const CSession session(options.session);
    events.Install();

    const auto found = [&](const std::vector<std::string>& names) {
        return args.waitFor.empty() ? !names.empty() : Lists(names, args.waitFor);
    };
    std::vector<std::string> names;
    {
        // The library's first answer already waits for its first discovery round.
        const CProgress progress(args.waitFor.empty() ? std::string("searching for proofers")
                                                      : "waiting for " + args.waitFor + " (up to " +
                                                            ShortNumber(seconds) + " s)");
        names = GetProoferNames(args.kind);
        while (!found(names) && Clock::now() < deadline) {
            events.Wait(std::min(deadline, Clock::now() + kRecheck));
            names = GetProoferNames(args.kind);
        }
    }

    if (args.json) {
        std::cout << JsonText(Json(names));
    } else {
        for (const auto& name : names)
            std::cout << name << '\n';
    }
    if (!args.waitFor.empty() && !found(names)) {
        std::cerr << "tavrin: " << args.waitFor << ": did not appear within "
                  << ShortNumber(seconds) << " s\n";
        return kExitFailure;
    }
    if (names.empty())
        std::cerr << "tavrin: no proofers found\n";
    return kExitSuccess;
}

}  // namespace cli
