// tavrin-sim: the proofer simulator as a program (see --help).
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "BuiltInLab.h"
#include "ComponentFiles.h"
#include "ConfigError.h"
#include "ControlChannel.h"
#include "HelpText.h"
#include "Simulator.h"
#include "UniqueFd.h"
#include "inbox/InboxServer.h"
#include "platform/Xml.h"

namespace {

// Reads the control channel line by line from standard input and stops on SIGINT/SIGTERM.
int RunControlLoop(sim::Simulator& simulator, int signalFd) {
    // Returns 0 on a signal or a quit reply and 1 when poll fails; main passes the value on as the
    // exit code.
    sim::ControlChannel channel(simulator);
    std::string pending;
    bool inputOpen = true;
    for (;;) {
        // poll ignores an entry whose descriptor is negative. Once input has ended, only the
        // signal can wake the loop; a closed standard input left in the set would be reported
        // again at once and the loop would spin.
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        // The signal is checked before the input, so when both are ready the loop stops without
        // reading the waiting commands.
        if (fds[0].revents & POLLIN)
            return 0;
        // A pipe closed by its writer may report POLLHUP without POLLIN. It has to reach read()
        // too, because the 0 returned there is what marks the input as ended.
        if (!(fds[1].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) {
            inputOpen = false;  // the simulator keeps running until a signal
            continue;
        }
        pending.append(buffer, static_cast<size_t>(n));
        // One read may hold several commands or part of one. After "<List/>\n<Li" the first line
        // is executed and "<Li" stays in pending until a later read brings its newline.
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            const auto reply = channel.Execute(line);
            // Flushed per reply, so a program driving this one through a pipe gets each answer
            // before it sends the next command.
            std::cout << reply.text << std::flush;
            if (reply.quit)
                return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("tavrin-sim: a simulator of proofing controllers and proofers");
    std::string configPath;
    bool log = false;
    bool printLab = false;
    std::string store;
    std::string componentsDir;
    std::string http;
    bool noLab = false;
    app.add_option("-c,--config", configPath, "configuration file (XML); default: the built-in lab")
        ->check(CLI::ExistingFile);
    app.add_flag("-l,--log", log, "write one line per exchange to standard error");
    app.add_flag("--print-lab", printLab, "print the built-in lab as a configuration file");
    app.add_option("-s,--store", store,
                   "keep the received proofs, remote ones included, below this folder "
                   "(controller/proofer/GUID)");
    app.add_option("--write-components", componentsDir,
                   "write the screen tiles and colour tables of the protocol-16 proofers to a "
                   "folder, then exit")
        ->check(CLI::ExistingDirectory);
    app.add_option("--http", http,
                   "serve the proof inbox (read-only page and JSON) on ADDRESS:PORT, for "
                   "example 127.0.0.1:8631")
        ->expected(0, 1)
        ->default_str("127.0.0.1:8631");
    app.add_flag("--no-lab", noLab,
                 "simulate no controller (nothing on the network but the inbox): with --http "
                 "and --store, to browse the proofs earlier runs kept, such as scripts/demo's "
                 "in build/demo-proofs")
        ->excludes("--config");
    app.footer(std::string(sim::HelpText()));
    // The macro returns from main by itself for --help and for parse errors, so nothing below runs
    // in those cases.
    CLI11_PARSE(app, argc, argv);

    if (printLab) {
        std::cout << sim::BuiltInLabText();
        return 0;
    }
    plat::XmlInitialize();

    // Signals are taken through a descriptor, before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // signalfd delivers only signals that are blocked, otherwise their default action would end
    // the process first. Threads started later inherit the mask. With SIGPIPE ignored, writing to
    // a closed peer fails with an error instead of killing the program.
    const sim::UniqueFd signalFd(::signalfd(-1, &signals, SFD_CLOEXEC));

    try {
        // Checked here because the parser only rules out --no-lab together with --config. Exit
        // code 2 is shared with configuration errors.
        if (noLab && (app.count("--http") == 0 || store.empty())) {
            std::cerr << "tavrin-sim: --no-lab serves only the inbox of a store: give --http "
                         "and --store too\n";
            return 2;
        }
        const sim::SimConfig config = noLab                ? sim::SimConfig{}
                                      : configPath.empty() ? sim::BuiltInLab()
                                                           : sim::LoadConfigFile(configPath);
        if (!componentsDir.empty()) {
            sim::WriteComponentFiles(config, componentsDir, std::cout);
            return 0;
        }
        sim::Simulator simulator(config);
        if (!store.empty())
            simulator.SetStore(store);
        // Either source turns logging on; leaving out --log does not silence a configuration that
        // asks for it.
        if (log || config.log)
            simulator.SetLogSink([](const std::string& line) { std::cerr << line << '\n'; });
        simulator.Start();
        std::unique_ptr<sim::inbox::InboxServer> inbox;
        // The count tells whether the option was given at all, since --http without a value may
        // leave the string empty; that case falls back to the default address.
        if (app.count("--http") > 0)
            inbox = sim::inbox::StartInbox(simulator, http.empty() ? "127.0.0.1:8631" : http);
        std::cout << sim::ControlChannel(simulator).Execute("<List/>").text << "ready" << std::endl;
        const int rc = RunControlLoop(simulator, signalFd.get());
        // The inbox was started on the simulator, so it goes away before the simulator stops.
        inbox.reset();
        simulator.Stop();
        return rc;
    } catch (const sim::ConfigError& error) {
        std::cerr << "tavrin-sim: configuration: " << error.what() << '\n';
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "tavrin-sim: " << error.what() << '\n';
        return 1;
    }
}
