/*
 * Runs a small TCP server on the loopback address for the monitor tests, with one thread accepting
 * connections and one thread per connection reading messages. Each complete message other than a
 * quit is recorded, passed to the current handler and, if the handler returns a text, answered
 * under the request's own service, key and type. m_lock guards the handler, the recorded requests,
 * the open descriptors, the counters and the serving threads; m_changed is notified when a request
 * arrives or a connection ends, so tests can wait without polling. Sending has its own lock, taken
 * after m_lock where both are held.
 */
#include "monitors/FakeController.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

namespace monitor_test {

FakeController::FakeController() {
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the system picks a free one; getsockname below reads
    // it back for Port().
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listenFd, 16) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t length = sizeof(address);
    ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_nPort = ntohs(address.sin_port);
    // Started last, because AcceptLoop uses the listening socket at once.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

FakeController::~FakeController() {
    m_bStopping = true;
    ::shutdown(m_listenFd, SHUT_RDWR);
    // Joined before m_lock is taken: AcceptLoop needs that lock to register a connection, and once
    // it has ended no descriptor or thread can be added.
    m_acceptThread.join();
    ::close(m_listenFd);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
        // Moved out so that the joins run without m_lock, which each Serve needs before it can
        // end.
        threads.swap(m_serveThreads);
    }
    for (std::thread& thread : threads)
        thread.join();
}

void FakeController::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_handler = std::move(handler);
}

std::vector<Request> FakeController::Requests() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

bool FakeController::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    // False if the time runs out first. The count is a total since construction, not a number of
    // new requests.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

int FakeController::ConnectionsAccepted() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nAccepted;
}

int FakeController::ConnectionsClosed() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nClosed;
}

bool FakeController::WaitForClosed(int count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_nClosed >= count; });
}

void FakeController::Push(const std::string& body, uint32_t type) {
    // Under the lock: the serving thread closes the descriptor only while holding it.
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_openFds.empty())
        SendMessage(m_openFds.back(), msg::kServiceBRSQ, 0, type, body);
}

void FakeController::DropNewest() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Only shuts the socket down; Serve then sees the end of the stream, closes the descriptor and
    // counts the connection as closed.
    if (!m_openFds.empty())
        ::shutdown(m_openFds.back(), SHUT_RDWR);
}

void FakeController::AcceptLoop() {
    while (!m_bStopping) {
        const int fd = ::accept(m_listenFd, nullptr, nullptr);
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        const int number = ++m_nAccepted;
        m_openFds.push_back(fd);
        m_serveThreads.emplace_back([this, fd, number] { Serve(fd, number); });
    }
}

bool FakeController::ReadExact(int fd, void* buffer, size_t length) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        // One call may deliver only part of the bytes, so it is repeated; the end of the stream or
        // an error gives false.
        const ssize_t n = ::recv(fd, p, length, 0);
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void FakeController::SendMessage(int fd, uint32_t service, uint32_t key, uint32_t type,
                                 const std::string& body) {
    msg::MessageHeader header{service, key, type, static_cast<int32_t>(body.size())};
    const std::array<uint8_t, msg::kHeaderSize> bytes = msg::EncodeHeader(header);
    std::string message(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    message += body;
    // Keeps a push and a reply sent from different threads from mixing their bytes.
    std::lock_guard<std::mutex> lock(m_sendLock);
    (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
}

void FakeController::Serve(int fd, int number) {
    for (;;) {
        std::array<uint8_t, msg::kHeaderSize> headerBytes{};
        if (!ReadExact(fd, headerBytes.data(), headerBytes.size()))
            break;
        Request request;
        request.nConnection = number;
        request.header = msg::DecodeHeader(headerBytes.data());
        if (request.header.length > 0) {
            request.body.resize(static_cast<size_t>(request.header.length));
            if (!ReadExact(fd, request.body.data(), request.body.size()))
                break;
        }
        if (request.header.type == msg::kTypeQUIT)
            continue;
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_requests.push_back(request);
            // Copied so that the handler runs without m_lock and may itself call Requests or Push.
            handler = m_handler;
            m_changed.notify_all();
        }
        if (!handler)
            continue;
        if (const std::optional<std::string> reply = handler(request))
            SendMessage(fd, request.header.service, request.header.key, request.header.type,
                        *reply);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // Removed and closed under one lock, since the system may reuse the number for a new
    // connection once it is closed.
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    ::close(fd);
    ++m_nClosed;
    m_changed.notify_all();
}

}  // namespace monitor_test
