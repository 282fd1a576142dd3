// tavrin watch: proofers added, changed and removed, one line per event with its time.
//
// The tool keeps the proofer list and compares it with the library's list whenever a
// callback arrives and every few seconds, so a proofer that appears or vanishes is reported
// even where the library reports only monitored ones; the proofer-changed callbacks add the
// changes of proofers already known (for a monitored proofer only when its capabilities
// differ from those last reported). The callbacks of one change arrive close together and are
// reported once.
#include <time.h>

#include <algorithm>
#include <iostream>
#include <map>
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
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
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

// The capabilities of the monitored proofers as last reported. The library also calls a
// monitored proofer changed when only its controller's table changed (a proofer added
// beside it); such a call, with the same capabilities, is no change to report.
class CCapabilitySnapshots {
  public:
    explicit CCapabilitySnapshots(int apiVersion) : m_apiVersion(apiVersion) {}

    // Takes the proofer's capabilities now (after its monitor started).
    void Add(const std::string& name) {
        Json caps = CCapabilitiesRecord(name).ToJson(m_apiVersion);
        std::string fullName = caps["fullName"].get<std::string>();
        m_snapshots[fullName] = std::move(caps);
    }

    // Drops the changed calls for monitored proofers whose capabilities are the same as last
    // reported (each proofer asked once per batch).
    void DropUnchanged(std::vector<ProoferEvent>& callbacks) {
        std::map<std::string, bool> same;
        for (const ProoferEvent& callback : callbacks) {
            if (callback.kind == ProoferEvent::Kind::Changed && m_snapshots.count(callback.name) &&
                !same.count(callback.name))
                same[callback.name] = Unchanged(callback.name);
        }
        std::erase_if(callbacks, [&](const ProoferEvent& callback) {
            const auto it = same.find(callback.name);
            return callback.kind == ProoferEvent::Kind::Changed && it != same.end() && it->second;
        });
    }

  private:
    bool Unchanged(const std::string& name) {
        try {
            Json caps = CCapabilitiesRecord(name).ToJson(m_apiVersion);
            if (caps == m_snapshots[name])
                return true;
            m_snapshots[name] = std::move(caps);
        } catch (const CTavrinFailure&) {
            // Not to be read now (it may be going away): the change is reported.
        }
        return false;
    }

    int m_apiVersion;
    std::map<std::string, Json> m_snapshots;  // by the library's full name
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
    CCapabilitySnapshots snapshots(session.ApiVersion());
    for (const auto& name : args.monitored) {
        const CProgress progress(WaitingFor(name));
        LibraryCall([&] { Check(TAVRIN_StartProoferMonitor(Utf16(name).c_str()), name); });
        snapshots.Add(name);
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
    const auto report = [&](const std::vector<std::string>& names) {
        std::vector<ProoferEvent> callbacks = events.Take();
        snapshots.DropUnchanged(callbacks);
        Print(proofers.Update(names, callbacks), args.json);
    };
    report(list);
    while (!deadline || Clock::now() < *deadline) {
        auto next = Clock::now() + kPoll;
        if (deadline)
            next = std::min(next, *deadline);
        if (events.Wait(next)) {
            // Let the rest of this change arrive (a steady stream is reported now and then).
            for (int i = 0; i < 10 && events.Wait(Clock::now() + kQuiet); ++i) {
            }
        }
        report(GetProoferNames(ListKind::All));
    }
    return kExitSuccess;
}

}  // namespace cli
