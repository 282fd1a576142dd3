/*
 * Accepts connections on one thread and runs the handler for each on a thread of its own, with the
 * session list guarded by a mutex. Finished sessions are joined when the next connection is
 * accepted, or else by Stop. Start begins with a Stop, so a server can be started again; it then
 * needs a new stop signal, because a raised one stays raised.
 */
#include "TcpServer.h"

#include <sys/socket.h>

#include <cerrno>

#include "Net.h"

namespace sim {

TcpServer::TcpServer(Handler handler) : m_handler(std::move(handler)) {}

TcpServer::~TcpServer() {
    Stop();
}

uint16_t TcpServer::Start(in_addr address, uint16_t port) {
    Stop();
    m_listener = net::OpenTcpListener(address, port);
    m_stop = std::make_unique<StopSignal>();
    const uint16_t bound = net::LocalPort(m_listener.get());
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return bound;
}

// The signal has to come before the join, because the accept loop waits without a time-out, and
// the join before the swap, so that no session is added afterwards. A handler must not call this,
// as it would join its own thread.
void TcpServer::Stop() {
    if (m_stop)
        m_stop->Raise();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    m_listener.Reset();
    std::vector<Session> sessions;
    {
        std::lock_guard lock(m_sessionsMutex);
        sessions.swap(m_sessions);
    }
    for (Session& session : sessions)
        session.connection->Close();
    for (Session& session : sessions) {
        if (session.thread.joinable())
            session.thread.join();
    }
}

void TcpServer::CloseConnections() {
    std::lock_guard lock(m_sessionsMutex);
    for (Session& session : m_sessions)
        session.connection->Close();
}

void TcpServer::AcceptLoop() {
    while (net::WaitReadable(m_listener.get(), *m_stop, -1)) {
        sockaddr_in peer{};
        socklen_t size = sizeof(peer);
        UniqueFd fd(
            ::accept4(m_listener.get(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
        if (!fd)
            continue;
        ReapFinished();
        // Listed before its thread runs: a connection that has already answered a peer is
        // always one that CloseConnections reaches.
        std::lock_guard lock(m_sessionsMutex);
        Session& session = m_sessions.emplace_back();
        session.connection = std::make_shared<Connection>(std::move(fd), peer);
        session.done = std::make_shared<std::atomic<bool>>(false);
        // The thread captures its own shared pointers because the vector may move its sessions as
        // it grows or shrinks.
        session.thread = std::thread([this, connection = session.connection, done = session.done] {
            m_handler(connection);
            connection->Close();
            done->store(true);
        });
    }
}

void TcpServer::ReapFinished() {
    std::vector<Session> finished;
    {
        std::lock_guard lock(m_sessionsMutex);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (it->done->load()) {
                // Moving the session out first leaves no joinable thread in the slot being erased;
                // the join itself waits until the lock is released.
                finished.push_back(std::move(*it));
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Session& session : finished)
        session.thread.join();
}

}  // namespace sim
