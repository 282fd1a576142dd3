// tavrin: the command-line tool for libtavrin (see --help).
#include <CLI/CLI.hpp>
#include <iostream>
#include <map>

#include "Commands.h"
#include "Failure.h"
#include "SendCommand.h"
#include "Text.h"

namespace {

constexpr const char* kFooter = R"(
Timeouts (--timeout SECONDS):
  list     waits at most SECONDS from its start for a first proofer to appear (default 10);
           the library's own first discovery round (about 5 s) always runs first.
  watch    stops after SECONDS (default: runs until Ctrl-C, SIGINT or SIGTERM).
  Other commands follow the library's own time-outs (settings TAVRINTimeoutShort/Long).

watch prints one line per event: "changed NAME" or "removed NAME". Proofers named on its
command line are monitored, so changes of their capabilities (and their removal) are
reported as well.

Settings are read from $TAVRIN_REGISTRY_ROOT (default /etc/tavrin/registry), key
HKEY_LOCAL_MACHINE/Software/Osmor/TAVRIN, file .values.reg; "tavrin settings" shows them.
Discovery notifications reach "watch" only with "DiscoveryDisabled"=dword:00000000.
Log lines of the library without --log-level go where TAVRIN_DEBUG_OUTPUT says
(stderr, syslog or file:PATH; unset: nowhere).

Exit status: 0 success; 1 a library call failed (its message is printed); 2 usage error.)";

void AddGlobalOptions(CLI::App& app, cli::GlobalOptions& options) {
    app.add_option("--api-version", options.session.apiVersion,
                   "API protocol version the tool speaks, 2 to 10 (default 10); selects the "
                   "capabilities layout")
        ->check(CLI::Range(2, 10).description(""))
        ->type_name("N");
    app.add_option("--language", options.session.language,
                   "language of the library's messages, e.g. en-US or de-DE")
        ->type_name("LANG");
    static const std::map<std::string, int> kLevels = {{"error", TAVRIN_LOG_LEVEL_ERROR},
                                                       {"warning", TAVRIN_LOG_LEVEL_WARNING},
                                                       {"info", TAVRIN_LOG_LEVEL_INFO},
                                                       {"debug", TAVRIN_LOG_LEVEL_DEBUG},
                                                       {"trace", TAVRIN_LOG_LEVEL_TRACE}};
    auto* level =
        app.add_option_function<int>(
               "--log-level", [&options](int value) { options.session.logLevel = value; },
               "print the library's log lines up to LEVEL on standard error: error, warning, "
               "info, debug or trace")
            ->transform(CLI::CheckedTransformer(kLevels, CLI::ignore_case).description(""))
            ->type_name("LEVEL");
    app.add_flag_callback(
           "--trace", [&options] { options.session.logLevel = TAVRIN_LOG_LEVEL_TRACE; },
           "the same as --log-level trace (adds detail lines and every export's entry and exit)")
        ->excludes(level);
    app.add_option_function<double>(
           "--timeout", [&options](double value) { options.timeoutSeconds = value; },
           "how long list waits for proofers and how long watch runs (see below)")
        ->check(CLI::NonNegativeNumber.description(""))
        ->type_name("SECONDS");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("tavrin: proofers on the network, as libtavrin sees them");
    app.require_subcommand(1);
    app.fallthrough();  // global options may also follow the command

    cli::GlobalOptions options;
    AddGlobalOptions(app, options);

    cli::ListArgs listArgs;
    auto* list = app.add_subcommand("list", "the proofer names");
    list->add_option("--kind", listArgs.kind, "discovered, phantom or all (default all)")
        ->transform(
            CLI::CheckedTransformer(
                std::map<std::string, cli::ListKind>{{"discovered", cli::ListKind::Discovered},
                                                     {"phantom", cli::ListKind::Phantom},
                                                     {"all", cli::ListKind::All}},
                CLI::ignore_case)
                .description(""))
        ->type_name("KIND");
    list->add_flag("--json", listArgs.json, "a JSON array of the names");

    cli::WatchArgs watchArgs;
    auto* watch = app.add_subcommand("watch", "print proofer events as they arrive");
    watch->add_option("names", watchArgs.monitored, "proofers to monitor as well");

    cli::CapsArgs capsArgs;
    auto* caps = app.add_subcommand("caps", "a proofer's capabilities");
    caps->add_option("name", capsArgs.proofer, "proofer name")->required();
    caps->add_flag("--json", capsArgs.json, "the whole record as JSON");

    cli::StatusArgs statusArgs;
    auto* status = app.add_subcommand("status", "a proof's state and percent");
    status->add_option("name", statusArgs.proofer, "proofer name")->required();
    status
        ->add_option_function<std::string>(
            "guid",
            [&statusArgs](const std::string& text) {
                if (!cli::ParseGuid(text, statusArgs.proof))
                    throw CLI::ValidationError("guid", "not a GUID: " + text);
            },
            "the proof's GUID, with or without braces")
        ->required();
    status->add_flag("--json", statusArgs.json, "as JSON");

    cli::SendArgs sendArgs;
    auto* send = cli::AddSendCommand(app, sendArgs);

    cli::SettingsArgs settingsArgs;
    auto* settings = app.add_subcommand("settings", "the library's settings and their store");
    settings->add_flag("--json", settingsArgs.json, "as JSON");

    app.footer(kFooter);  // after the commands, which would inherit it
    list->footer(
        "--timeout SECONDS: wait at most that long from the start for a first proofer"
        " (default 10).");
    watch->footer(
        "Prints \"changed NAME\" or \"removed NAME\" per event. --timeout SECONDS stops it "
        "after that long; otherwise it runs until Ctrl-C, SIGINT or SIGTERM.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? cli::kExitSuccess : cli::kExitUsage;
    }

    try {
        if (*list)
            return cli::RunList(options, listArgs);
        if (*watch)
            return cli::RunWatch(options, watchArgs);
        if (*caps)
            return cli::RunCaps(options, capsArgs);
        if (*status)
            return cli::RunStatus(options, statusArgs);
        if (*send)
            return cli::RunSend(options, sendArgs);
        return cli::RunSettings(settingsArgs);
    } catch (const std::exception& e) {
        std::cerr << "tavrin: " << e.what() << '\n';
        return cli::kExitFailure;
    }
}
