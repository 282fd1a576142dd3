// tavrin watch: proofers added, changed and removed, one line per event with its time.
//
// The tool keeps the proofer list and compares it with the library's list whenever a
// callback arrives and every few seconds, so a proofer that appears or vanishes is reported
// even where the library reports only monitored ones; the proofer-changed callbacks add the
// changes of proofers already known. The callbacks of one change arrive close together and
// are reported once.
#include <time.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "Commands.h"
#include "Failure.h"
#include "Interrupt.h"
#include "Progress.h"
#include "SettingsTable.h"
#include "Text.h"
#include "Wakeup.h"

namespace cli {
namespace {

// The list is compared at least this often: with "DiscoveryDisabled" 1 no callback tells of
// proofers that are not monitored.
constexpr auto kPoll = std::chrono::seconds(2);
// The callbacks that follow one another this closely belong to one change.
constexpr auto kQuiet = std::chrono::milliseconds(150);

// Local time to the millisecond with the offset from UTC: 2026-12-25T00:43:16.123+01:00.
std::string Timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        now.time_since_epoch())
                        .count() %
                    1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char date[32];
    char offset[8];
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(offset, sizeof(offset), "%z", &local);
    char text[64];
    std::snprintf(text, sizeof(text), "%s.%03d%.3s:%.2s", date, static_cast<int>(ms), offset,
                  offset + 3);
    return text;
}

struct Event {
    const char* kind;  // "added", "changed", "removed"
    std::string name;
};

// The proofers known so far.
class CProoferSet {
  public:
    // What the list now and the callbacks since the last update tell: each name at most once.
    std::vector<Event> Update(const std::vector<std::string>& list,
                              const std::vector<ProoferEvent>& callbacks) {
        const std::set<std::string> now(list.begin(), list.end());
        std::vector<Event> events;
        std::set<std::string> reported;
        const auto report = [&](const char* kind, const std::string& name) {
            if (reported.insert(name).second)
                events.push_back({kind, name});
        };
        for (const std::string& name : list) {
            if (!m_known.count(name))
                report("added", name);
        }
        for (const std::string& name : m_known) {
            if (!now.count(name))
                report("removed", name);
        }
        for (const ProoferEvent& callback : callbacks) {
            if (callback.kind == ProoferEvent::Kind::Changed)
                report("changed", callback.name);
            else if (!now.count(callback.name))
                report("removed", callback.name);  // a monitored proofer the list never had
        }
        m_known = now;
        return events;
    }

  private:
    std::set<std::string> m_known;
};

void Print(const std::vector<Event>& events, bool json) {
    for (const Event& event : events) {
        const std::string time = Timestamp();
        if (json) {
            std::cout << Json{{"time", time}, {"event", event.kind}, {"proofer", event.name}}.dump(
                             -1, ' ', false, nlohmann::json::error_handler_t::replace)
                      << std::endl;
        } else {
            std::cout << time << ' ' << event.kind << ' ' << event.name << std::endl;
        }
    }
}

}  // namespace

int RunWatch(const GlobalOptions& options, const WatchArgs& args) {
    std::optional<Clock::time_point> deadline;
    if (options.timeoutSeconds) {
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(*options.timeoutSeconds));
    }
    CProoferEvents events;
    const CSession session(options.session);
    events.Install();
    for (const auto& name : args.monitored) {
        const CProgress progress(WaitingFor(name));
        LibraryCall([&] { Check(TAVRIN_StartProoferMonitor(Utf16(name).c_str()), name); });
    }
    const Setting* disabled = FindSetting("DiscoveryDisabled");
    if (disabled && EffectiveValue(*disabled) != Json(0)) {
        std::cerr << "tavrin: with DiscoveryDisabled " << EffectiveValue(*disabled).dump()
                  << " the library reports changes of monitored proofers only (proofers that "
                     "come and go are still seen in its list); \"tavrin settings set "
                     "DiscoveryDisabled 0\" reports every change\n";
    }
    std::cerr << "tavrin: watching proofer events"
              << (deadline ? " for " + ShortNumber(*options.timeoutSeconds) + " s" : "")
              << " (Ctrl-C stops)" << std::endl;

    CProoferSet proofers;
    std::vector<std::string> list;
    {
        const CProgress progress("searching for proofers");
        list = GetProoferNames(ListKind::All);
    }
    Print(proofers.Update(list, events.Take()), args.json);
    while (!deadline || Clock::now() < *deadline) {
        auto next = Clock::now() + kPoll;
        if (deadline)
            next = std::min(next, *deadline);
        if (events.Wait(next)) {
            // Let the rest of this change arrive (a steady stream is reported now and then).
            for (int i = 0; i < 10 && events.Wait(Clock::now() + kQuiet); ++i) {
            }
        }
        Print(proofers.Update(GetProoferNames(ListKind::All), events.Take()), args.json);
    }
    return kExitSuccess;
}

}  // namespace cli
