/*
 * Listen, Start and Join belong in that order, because the thread polls a listener that has to be
 * open already. The thread takes its client, closes the listener, then repeats the same round: ask
 * beforeBlock, read, pass the bytes on. The handlers run on that thread, while other threads
 * follow progress through two atomics and ClientArrived.
 */
#include "DataReceiver.h"

#include <poll.h>
#include <sys/socket.h>

#include <vector>

#include "Net.h"

namespace sim {

uint16_t DataReceiver::Listen(in_addr address) {
    m_listener = net::OpenTcpListener(address, 0);
    return net::LocalPort(m_listener.get());
}

void DataReceiver::Start(uint32_t packetSize, int receiveBuffer, Handlers handlers) {
    m_done = false;
    m_thread = std::thread([this, packetSize, receiveBuffer, handlers = std::move(handlers)] {
        Run(packetSize, receiveBuffer, handlers);
        m_done = true;
    });
}

bool DataReceiver::ClientArrived() const {
    std::lock_guard lock(m_listenerMutex);
    if (!m_listener)
        return m_connected.load();
    pollfd waiting{m_listener.get(), POLLIN, 0};
    return ::poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
}

void DataReceiver::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

void DataReceiver::Run(uint32_t packetSize, int receiveBuffer, const Handlers& handlers) {
    if (!net::WaitReadable(m_listener.get(), m_stop, -1))
        return;
    UniqueFd fd;
    {
        // Accepting, closing the listener and setting m_connected happen under one lock, so
        // ClientArrived sees either an open listener or the final result, and cannot poll a
        // descriptor that was just closed.
        std::lock_guard lock(m_listenerMutex);
        fd = UniqueFd(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        // One connection per proof: nobody else gets in.
        m_listener.Reset();
        m_connected = static_cast<bool>(fd);
    }
    if (!fd)
        return;
    if (receiveBuffer > 0)
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    if (handlers.connected)
        handlers.connected();
    std::vector<uint8_t> block(packetSize);
    for (;;) {
        if (!handlers.beforeBlock()) {
            ::shutdown(fd.get(), SHUT_RDWR);
            handlers.end(true);
            return;
        }
        size_t got = 0;
        const net::IoResult result =
            net::ReadExact(fd.get(), block.data(), block.size(), m_stop, &got);
        // A stop drops a partly read block and ends the thread without calling end.
        if (result == net::IoResult::kStopped)
            return;
        // With packets of 1000 bytes and 2500 sent, the handler gets 1000, 1000 and 500 bytes,
        // then end(false).
        if (got > 0)
            handlers.block(block.data(), got);
        if (result != net::IoResult::kDone) {
            handlers.end(false);
            return;
        }
    }
}

}  // namespace sim
