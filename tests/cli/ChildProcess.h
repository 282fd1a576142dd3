// A program started by a test with its standard streams on pipes: lines of its standard
// output can be awaited, its standard input written, and its exit awaited, each with a
// time limit. The destructor kills a child that is still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace clitest {

struct Finished {
    int exitCode = -1;  // -1: ended by a signal or not ended in time
    std::string out;
    std::string err;
};

class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Write(const std::string& text);
    void Signal(int signal);

    // The first line of standard output not yet awaited that satisfies `match` (the lines
    // before it are passed over); nullopt when the output ends or the time is up first.
    std::optional<std::string> AwaitLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds limit);
    // True once standard error holds `part` (read so far or arriving before the time is up).
    bool AwaitErr(const std::string& part, std::chrono::milliseconds limit);
    // Reads both outputs to their end and collects the exit status.
    Finished Wait(std::chrono::milliseconds limit);

    // Everything read so far.
    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }

  private:
    // Reads what is available on the open outputs, waiting until the deadline; false when
    // nothing more can come (both closed) or the deadline passed.
    bool Pump(std::chrono::steady_clock::time_point deadline);
    void CloseInput();

    pid_t m_pid = -1;
    int m_in = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_out;
    std::string m_err;
    size_t m_consumed = 0;  // bytes of m_out already handed out by AwaitLine
};

// Runs the tool to its end with the environment of the test.
Finished RunTavrin(const std::vector<std::string>& args,
                   std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace clitest
