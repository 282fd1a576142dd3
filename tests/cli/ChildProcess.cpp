/*
 * Starts a program with its three standard streams on pipes and drives it from the calling thread.
 * The awaiting methods share one loop: look at the text collected so far, then call Pump to wait
 * for more, until the answer is there or Pump returns false. Each of them fixes its deadline once
 * at the start, so many small reads cannot stretch the limit. Wait belongs last, since it closes
 * the child's input and collects the process.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace clitest {
namespace {

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps these six descriptors out of the child, which would otherwise hold the
    // write end of its own input and never see it end. The dup2 copies on 0, 1 and 2 do not carry
    // the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    // The pointers lead into the strings of argvText, so that vector must be complete before the
    // first is taken and must outlive the spawn.
    std::vector<char*> argv;
    for (auto& arg : argvText)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    m_in = in[1];
    m_outFd = out[0];
    m_errFd = err[0];
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    CloseFd(m_in);
    CloseFd(m_outFd);
    CloseFd(m_errFd);
}

void ChildProcess::Write(const std::string& text) {
    size_t done = 0;
    while (m_in >= 0 && done < text.size()) {
        const ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void ChildProcess::Signal(int signal) {
    if (m_pid > 0)
        ::kill(m_pid, signal);
}

void ChildProcess::CloseInput() {
    CloseFd(m_in);
}

bool ChildProcess::Pump(std::chrono::steady_clock::time_point deadline) {
    if (m_outFd < 0 && m_errFd < 0)
        return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Less than a whole millisecond counts as expired. This also keeps a negative time-out from
    // poll, which would wait without end.
    if (left <= 0)
        return false;
    // An output already closed is -1 here; poll skips negative descriptors and leaves their
    // revents at 0.
    pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left));
    if (ready < 0)
        return errno == EINTR;
    int* const descriptors[2] = {&m_outFd, &m_errFd};
    std::string* const texts[2] = {&m_out, &m_err};
    for (int i = 0; i < 2; ++i) {
        // A hang-up is read too: remaining text comes first, then a read of 0 bytes closes the
        // descriptor.
        if (*descriptors[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        const ssize_t n = ::read(*descriptors[i], buffer, sizeof(buffer));
        if (n > 0)
            texts[i]->append(buffer, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            CloseFd(*descriptors[i]);
    }
    return true;
}

std::optional<std::string> ChildProcess::AwaitLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // With "a\nready\nx" the first round takes "a" and sets m_consumed to 2, the second takes
        // "ready" and sets it to 8; "x" stays until its newline arrives.
        for (size_t end; (end = m_out.find('\n', m_consumed)) != std::string::npos;) {
            std::string line = m_out.substr(m_consumed, end - m_consumed);
            m_consumed = end + 1;
            if (match(line))
                return line;
        }
        if (!Pump(deadline))
            return std::nullopt;
    }
}

bool ChildProcess::AwaitErr(const std::string& part, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_err.find(part) == std::string::npos) {
        if (!Pump(deadline))
            return false;
    }
    return true;
}

Finished ChildProcess::Wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    CloseInput();
    while (Pump(deadline)) {
    }
    Finished result;
    if (m_pid > 0 && m_outFd < 0 && m_errFd < 0) {
        int status = 0;
        if (::waitpid(m_pid, &status, 0) == m_pid) {
            // Once collected, the process number may be reused by the system, so the destructor
            // must not signal it.
            m_pid = -1;
            if (WIFEXITED(status))
                result.exitCode = WEXITSTATUS(status);
        }
    }
    result.out = m_out;
    result.err = m_err;
    return result;
}

Finished RunTavrin(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    ChildProcess tool(TAVRIN_CLI_PROGRAM, args);
    return tool.Wait(limit);
}

}  // namespace clitest
