#include "platform/FileToSocket.h"

#include <pthread.h>
#include <sys/sendfile.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace plat {
namespace {

std::atomic<bool> s_bRefuse{false};

// Blocks SIGPIPE on this thread while it lives; one that the call in between raised is taken
// off this thread before the old mask returns, unless one was pending already.
class CSigpipeHold {
  public:
    CSigpipeHold() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        (void)sigpending(&pending);
        m_bWasPending = sigismember(&pending, SIGPIPE) == 1;
        m_bHeld = pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
    }
    ~CSigpipeHold() {
        if (!m_bHeld)
            return;
        const int saved = errno;
        if (!m_bWasPending) {
            sigset_t pending;
            sigemptyset(&pending);
            if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{};
                (void)sigtimedwait(&m_pipe, nullptr, &zero);
            }
        }
        (void)pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
        errno = saved;
    }
    CSigpipeHold(const CSigpipeHold&) = delete;
    CSigpipeHold& operator=(const CSigpipeHold&) = delete;

  private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_bWasPending = false;
    bool m_bHeld = false;
};

}  // namespace

ssize_t SendFileToSocket(int socket, int file, size_t count) {
    if (s_bRefuse.load()) {
        errno = EINVAL;
        return -1;
    }
    const CSigpipeHold hold;
    return ::sendfile(socket, file, nullptr, count);
}

bool RefuseSendFileForTesting(bool refuse) {
    return s_bRefuse.exchange(refuse);
}

}  // namespace plat
