// A proofer simulator in a child process of the benchmark (in its private network namespace),
// so that only the library's threads are counted in the benchmark's own process. Construct it
// before the process starts threads of its own.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "SimConfig.h"
#include "Simulator.h"

namespace bench {

// The simulator of a configuration in a child process, stopped when the holder goes.
class CSimulatorProcess {
  public:
    explicit CSimulatorProcess(const sim::SimConfig& in_config) {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            sim::Simulator simulator(in_config);
            simulator.Start();
            const char one = 1;
            (void)!::write(ready[1], &one, 1);
            ::pause();  // until SIGTERM
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        m_bReady = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~CSimulatorProcess() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    CSimulatorProcess(const CSimulatorProcess&) = delete;
    CSimulatorProcess& operator=(const CSimulatorProcess&) = delete;
    bool Ready() const { return m_bReady; }

  private:
    pid_t m_pid = -1;
    bool m_bReady = false;
};

}  // namespace bench
