/*
 * Starts child processes directly through posix_spawn and waits for them, and builds sound
 * playback on top of that. Playback tries one player after another with RunProcessAndWait, moving
 * on when a program cannot be started or ends with a status other than 0. RunProcessAndWait gives
 * its reason for a failure as the last error. The apartment calls merely keep a per-thread count.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Text.h"

extern char** environ;

namespace plat {

namespace {

thread_local int t_apartmentCount = 0;

// posix_spawn file actions and attributes, destroyed with their holder.
class CSpawnActions {
  public:
    CSpawnActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    CSpawnActions(const CSpawnActions&) = delete;
    CSpawnActions& operator=(const CSpawnActions&) = delete;
    ~CSpawnActions() {
        if (m_ok)
            posix_spawn_file_actions_destroy(&m_actions);
    }
    bool ok() const { return m_ok; }
    // Returns an error number, like the other posix_spawn calls; the open itself happens in the
    // child.
    int RedirectToNull(int fd) {
        return posix_spawn_file_actions_addopen(&m_actions, fd, "/dev/null",
                                                fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

}  // namespace

bool RunProcessAndWait(const std::vector<std::string>& argv, int* exitCode, bool quiet) {
    try {
        if (argv.empty() || argv[0].empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        // The pointers borrow the strings of argv, which outlive the spawn; the list must end with
        // a null pointer.
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);

        CSpawnActions actions;
        if (!actions.ok()) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        if (quiet) {
            for (int fd = 0; fd <= 2; ++fd) {
                const int rc = actions.RedirectToNull(fd);
                if (rc != 0) {
                    SetLastErrorFromErrno(rc);
                    return false;
                }
            }
        }
        pid_t pid = 0;
        const bool search = argv[0].find('/') == std::string::npos;
        const int rc =
            search ? posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ)
                   : posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), environ);
        // posix_spawn gives its error as the return value, so errno is not consulted here.
        if (rc != 0) {
            SetLastErrorFromErrno(rc);
            return false;
        }
        int status = 0;
        // A signal handled by this process can interrupt the wait; waiting again also reaps the
        // child, so that no zombie stays.
        while (waitpid(pid, &status, 0) < 0) {
            if (errno != EINTR) {
                SetLastErrorFromErrno(errno);
                return false;
            }
        }
        // Without WUNTRACED waitpid reports only ended children, so one that did not exit was
        // ended by a signal: signal 9 gives 137.
        if (exitCode) {
            *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return true;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

void TerminateCurrentProcess(uint32_t exitCode) {
    // _exit skips exit handlers, static destructors and the flushing of stdio buffers; 0x1FF ends
    // as 255.
    _exit(static_cast<int>(exitCode & 0xFFu));
}

bool PlaySoundFile(const std::u16string& path) {
    try {
        if (path.empty())
            return false;
        std::string file = Utf16ToUtf8(path);
        // A file name that begins with "-" must not be read as an option.
        if (file[0] == '-')
            file.insert(0, "./");
        const std::vector<std::vector<std::string>> players = {
            {"aplay", "-q", file},
            {"paplay", file},
            {"play", "-q", file},
        };
        for (const auto& argv : players) {
            int exitCode = -1;
            if (RunProcessAndWait(argv, &exitCode, true) && exitCode == 0)
                return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

HRESULT CoInitializeMultithreaded() {
    ++t_apartmentCount;
    return S_OK;
}

void CoUninitialize() {
    // An unmatched call leaves the count at 0.
    if (t_apartmentCount > 0)
        --t_apartmentCount;
}

}  // namespace plat
