// The tool's commands. Each returns the exit status; library failures leave as
// CTavrinFailure, command lines that cannot run as CUsageError, a stop signal as
// CInterrupted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Failure.h"
#include "Records.h"
#include "Session.h"
#include "tavrin/tavrin.h"

namespace cli {

struct GlobalOptions {
    SessionOptions session;
    std::optional<double> timeoutSeconds;  // per command; see the help text
};

// Without --timeout, list waits this long for a first proofer (or for --wait-for NAME).
inline constexpr double kDefaultListTimeoutSeconds = 10;
inline constexpr double kDefaultWaitForTimeoutSeconds = 60;

struct ListArgs {
    ListKind kind = ListKind::All;
    std::string waitFor;  // empty: any first proofer
    bool json = false;
};
int RunList(const GlobalOptions& options, const ListArgs& args);

struct WatchArgs {
    std::vector<std::string> monitored;  // proofers whose own changes are followed too
    bool json = false;                   // one JSON object per line
};
int RunWatch(const GlobalOptions& options, const WatchArgs& args);

struct CapsArgs {
    std::string proofer;
    bool json = false;
};
int RunCaps(const GlobalOptions& options, const CapsArgs& args);

struct StatusArgs {
    std::string proofer;
    TAVRIN_GUID proof{};
    bool json = false;
};
int RunStatus(const GlobalOptions& options, const StatusArgs& args);

struct SettingsArgs {
    enum class Action { Show, Set, Reset } action = Action::Show;
    std::string name;
    std::string value;
    bool json = false;
};
int RunSettings(const SettingsArgs& args);

// The progress text while a proofer is asked for: "waiting for NAME (up to 60 s)", with the
// library's long time-out from the settings store.
std::string WaitingFor(const std::string& name);

// "tavrin 1.0.0.1" and the library's version and file.
int RunVersion();

}  // namespace cli
