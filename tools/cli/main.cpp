// tavrin: the command-line tool for libtavrin (see --help and man tavrin).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "Arguments.h"
#include "Commands.h"
#include "Failure.h"
#include "Interrupt.h"
#include "Progress.h"
#include "SendCommand.h"

namespace {

// Shown in both command messages of ParseFailureText. The text is kept by hand, so a command added
// to or renamed in main has to be changed here too.
constexpr const char* kCommands = "list, watch, caps, status, send, settings";

constexpr const char* kFooter = R"(
Timeouts (--timeout SECONDS):
  list     waits at most SECONDS from its start for a first proofer to appear (default 10),
           or with --wait-for NAME for that proofer (default 60); the library's own first
           discovery round always runs first.
  watch    stops after SECONDS (default: runs until Ctrl-C).
  Other commands follow the library's own time-outs (settings TAVRINTimeoutShort/Long).

watch prints one line per event: TIME added|changed|removed NAME. Proofers named on its
command line are monitored, so changes of their capabilities are reported as well.

Settings are read from $TAVRIN_REGISTRY_ROOT (default /etc/tavrin/registry), key
HKEY_LOCAL_MACHINE/Software/Osmor/TAVRIN, file .values.reg: "tavrin settings" shows them,
"tavrin settings set NAME VALUE" and "tavrin settings reset NAME" change them. Changes of
proofers that are not monitored reach "watch" only with DiscoveryDisabled 0.
Log lines of the library without --log-level go where TAVRIN_DEBUG_OUTPUT says
(stderr, syslog or file:PATH; unset: nowhere).

Exit status: 0 success; 1 a library call failed (its message is printed); 2 usage error;
130 interrupted by Ctrl-C (143 by SIGTERM).)";

// CLI11's own parse errors, in the tool's words.
std::string ParseFailureText(const CLI::App* app, const CLI::Error& e) {
    // CLI11's own text stands for the errors that neither branch below takes, such as a missing
    // value of "settings set".
    std::string text = e.what();
    // A RequiredError can also come from inside a command, so this branch asks for the top-level
    // app with no command parsed. Only then is the command itself what is missing.
    if (dynamic_cast<const CLI::RequiredError*>(&e) && app->get_parent() == nullptr &&
        app->get_subcommands().empty()) {
        // remaining() holds the words that nothing on the command line claimed. "tavrin frob"
        // leaves "frob" and gives: unknown command "frob"; a bare "tavrin" leaves nothing and
        // gives the first text.
        const std::vector<std::string> rest = app->remaining();
        text = rest.empty()
                   ? std::string("a command is required: ") + kCommands
                   : "unknown command \"" + rest.front() + "\"; the commands are: " + kCommands;
    } else if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        const std::vector<std::string> rest = app->remaining();
        text = "unexpected argument" + std::string(rest.size() > 1 ? "s" : "") + ":";
        for (const std::string& arg : rest)
            text += " " + arg;
    }
    // The last line matches the one main prints for a CUsageError, so both kinds of usage error
    // look alike to the user.
    return "tavrin: " + text + "\n(tavrin --help shows the commands and their options)\n";
}

// Option values kept as plain text during parsing. They are converted later, inside main's second
// try block, where a CUsageError becomes the usage exit status. An option that was not given
// leaves its string empty.
struct Texts {
    std::string apiVersion, logLevel, timeout, kind, guid;
};

// CLI11 keeps references to the variables bound here and writes to them during parse, so `options`
// and `texts` must outlive the parsing. The language goes straight into the session options; the
// other values pass through `texts`.
void AddGlobalOptions(CLI::App& app, cli::GlobalOptions& options, Texts& texts) {
    app.add_option("--api-version", texts.apiVersion,
                   "API protocol version the tool speaks, 2 to 10 (default 10); selects the "
                   "capabilities layout")
        ->type_name("N");
    app.add_option("--language", options.session.language,
                   "language of the library's messages, e.g. en-US or de-DE")
        ->type_name("LANG");
    auto* level = app.add_option("--log-level", texts.logLevel,
                                 "print the library's log lines up to LEVEL on standard error: "
                                 "error, warning, info, debug or trace")
                      ->type_name("LEVEL");
    // The callback sets the level during the parse, without going through `texts`. Because of
    // excludes(), --trace and --log-level cannot be given together, so ReadTexts finds logLevel
    // empty and leaves the trace level in place.
    app.add_flag_callback(
           "--trace", [&options] { options.session.logLevel = TAVRIN_LOG_LEVEL_TRACE; },
           "the same as --log-level trace (adds detail lines and every export's entry and exit)")
        ->excludes(level);
    app.add_option("--timeout", texts.timeout,
                   "how long list waits for proofers and how long watch runs (see below)")
        ->type_name("SECONDS");
}

// The option texts read, in words when they are wrong.
void ReadTexts(const Texts& texts, cli::GlobalOptions& options) {
    // Each field is assigned only when its option was given; otherwise `options` keeps the value
    // it already had.
    if (!texts.apiVersion.empty())
        options.session.apiVersion = cli::ReadApiVersion(texts.apiVersion);
    if (!texts.logLevel.empty())
        options.session.logLevel = cli::ReadLogLevel(texts.logLevel);
    if (!texts.timeout.empty())
        options.timeoutSeconds = cli::ReadTimeout(texts.timeout);
}

}  // namespace

// Control runs in two stages: CLI11 parses the words, then the second try block converts and
// checks the values and runs the one command chosen. Every outcome is mapped to an exit status
// here.
int main(int argc, char** argv) {
    // First, before any thread exists (see Interrupt.h).
    cli::CInterrupt::Install();
    // Registered before CProgress::Enable is called below, so the hook is in place before progress
    // output can be turned on.
    cli::CInterrupt::SetOnStop(&cli::CProgress::Silence);

    CLI::App app("tavrin: proofers on the network, as libtavrin sees them", "tavrin");
    // Exactly one command. With none, CLI11 raises the RequiredError that ParseFailureText
    // rewords.
    app.require_subcommand(1);
    // Subcommands copy this setting from their parent when they are created, so it has to come
    // before the first add_subcommand.
    app.fallthrough();  // global options may also follow the command
    app.failure_message(&ParseFailureText);
    // The empty string is never shown: CLI11 throws CallForVersion for this flag, and main catches
    // that to call RunVersion.
    app.set_version_flag(
        "--version", [] { return std::string(); },
        "print the versions of the tool and of the library, and exit");

    // These objects and the argument structs below are bound by reference and must stay in scope
    // until the command has run.
    cli::GlobalOptions options;
    Texts texts;
    AddGlobalOptions(app, options, texts);

    cli::ListArgs listArgs;
    auto* list = app.add_subcommand("list", "the proofer names");
    list->add_option("--kind", texts.kind, "discovered, phantom or all (default all)")
        ->type_name("KIND");
    list->add_option("--wait-for", listArgs.waitFor,
                     "wait until the proofer NAME is in the list (exit status 1 when it does "
                     "not appear in time)")
        ->type_name("NAME");
    list->add_flag("--json", listArgs.json, "a JSON array of the names");

    cli::WatchArgs watchArgs;
    auto* watch = app.add_subcommand("watch", "print proofer events as they arrive");
    watch->add_option("names", watchArgs.monitored, "proofers to monitor as well");
    watch->add_flag("--json", watchArgs.json, "one JSON object per event and line");

    cli::CapsArgs capsArgs;
    auto* caps = app.add_subcommand("caps", "a proofer's capabilities");
    // Not marked as required, so "tavrin caps" alone passes the parse and the empty name goes to
    // ReadProoferName further down. The name and GUID of status are handled the same way.
    caps->add_option("name", capsArgs.proofer, "proofer name");
    caps->add_flag("--json", capsArgs.json, "the whole record as JSON");

    cli::StatusArgs statusArgs;
    auto* status = app.add_subcommand("status", "a proof's state and percent");
    status->add_option("name", statusArgs.proofer, "proofer name");
    status->add_option("guid", texts.guid, "the proof's GUID, with or without braces");
    status->add_flag("--json", statusArgs.json, "as JSON");

    cli::SendArgs sendArgs;
    auto* send = cli::AddSendCommand(app, sendArgs);

    cli::SettingsArgs settingsArgs;
    auto* settings = app.add_subcommand("settings", "the library's settings and their store");
    // Zero or one: plain "tavrin settings" is valid and leaves settingsArgs.action at its default.
    settings->require_subcommand(0, 1);
    settings->add_flag("--json", settingsArgs.json, "as JSON");
    auto* set = settings->add_subcommand("set", "store a setting's value (checked first)");
    // set and reset both write to settingsArgs.name. They cannot clash, since at most one of them
    // is accepted.
    set->add_option("name", settingsArgs.name, "the setting's name")->required();
    set->add_option("value", settingsArgs.value,
                    "its value: a number (0x... for hexadecimal) "
                    "or a text")
        ->required();
    auto* reset = settings->add_subcommand("reset", "remove a setting's value from the store");
    reset->add_option("name", settingsArgs.name, "the setting's name")->required();

    app.footer(kFooter);  // after the commands, which would inherit it
    list->footer(
        "--timeout SECONDS: wait at most that long from the start for a first proofer"
        " (default 10), or with --wait-for for that proofer (default 60).");
    watch->footer(
        "Prints TIME added|changed|removed NAME per event. --timeout SECONDS stops it after "
        "that long; otherwise it runs until Ctrl-C.");

    // CallForVersion derives from ParseError, so its handler must come first or --version would
    // end in app.exit.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion&) {
        return cli::RunVersion();
    } catch (const CLI::ParseError& e) {
        // exit() prints the help or the failure text and returns CLI11's own code. That is 0 for
        // --help; any other code, such as 106 for a RequiredError, becomes the tool's usage
        // status.
        return app.exit(e) == 0 ? cli::kExitSuccess : cli::kExitUsage;
    }

    // Progress lines only where they cannot mix with the library's log lines.
    const char* debugOutput = std::getenv("TAVRIN_DEBUG_OUTPUT");
    cli::CProgress::Enable(::isatty(STDERR_FILENO) == 1 && !options.session.logLevel &&
                           !(debugOutput && std::string_view(debugOutput) == "stderr"));
    try {
        ReadTexts(texts, options);
        // An App converts to true when it was parsed. As exactly one command is accepted, at most
        // one of these branches runs.
        if (*list) {
            if (!texts.kind.empty())
                listArgs.kind = cli::ReadListKind(texts.kind);
            // Tests the count and not the string, so an explicitly empty --wait-for is checked as
            // well.
            if (list->count("--wait-for") > 0)
                cli::ReadProoferName(listArgs.waitFor, "--wait-for");
            return cli::RunList(options, listArgs);
        }
        if (*watch) {
            // All names are checked before RunWatch starts, so a bad one ends the command before
            // any event is printed.
            for (const std::string& name : watchArgs.monitored)
                cli::ReadProoferName(name);
            return cli::RunWatch(options, watchArgs);
        }
        if (*caps) {
            cli::ReadProoferName(capsArgs.proofer, "caps NAME");
            return cli::RunCaps(options, capsArgs);
        }
        if (*status) {
            cli::ReadProoferName(statusArgs.proofer, "status NAME");
            statusArgs.proof = cli::ReadProofGuid(texts.guid);
            return cli::RunStatus(options, statusArgs);
        }
        if (*send) {
            cli::ReadProoferName(sendArgs.proofer, "send PROOFER");
            return cli::RunSend(options, sendArgs);
        }
        // Neither being parsed is the plain "settings" call, which keeps the default action.
        if (*set)
            settingsArgs.action = cli::SettingsArgs::Action::Set;
        else if (*reset)
            settingsArgs.action = cli::SettingsArgs::Action::Reset;
        // The only command left, so it needs no test. The global options are not passed on: they
        // are still converted by ReadTexts, but RunSettings does not receive them.
        return cli::RunSettings(settingsArgs);
    } catch (const cli::CUsageError& e) {
        std::cerr << "tavrin: " << e.what() << "\n(tavrin --help shows the commands and their "
                  << "options)\n";
        return cli::kExitUsage;
    } catch (const cli::CTavrinFailure& e) {
        std::cerr << "tavrin: " << e.Line(cli::CSession::MessagesInEnglish()) << '\n';
        return cli::kExitFailure;
    } catch (const cli::CInterrupted&) {
        // Nothing is printed. The statuses in the footer are 128 plus the signal number: 130 for
        // SIGINT (2) and 143 for SIGTERM (15).
        return cli::CInterrupt::ExitStatus();
    } catch (const std::exception& e) {
        // Comes last because handlers are tried in order and this one would also match more
        // specific exceptions derived from std::exception.
        std::cerr << "tavrin: " << e.what() << '\n';
        return cli::kExitFailure;
    }
}
