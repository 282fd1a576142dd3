// The tool's commands. Each returns the exit status; library failures leave as
// CTavrinFailure.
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

// Without --timeout, list waits this long for a first proofer.
inline constexpr double kDefaultListTimeoutSeconds = 10;

struct ListArgs {
    ListKind kind = ListKind::All;
    bool json = false;
};
int RunList(const GlobalOptions& options, const ListArgs& args);

struct WatchArgs {
    std::vector<std::string> monitored;  // proofers whose own changes are followed too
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
    bool json = false;
};
int RunSettings(const SettingsArgs& args);

}  // namespace cli
