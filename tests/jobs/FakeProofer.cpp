/*
 * Listens on loopback sockets and serves each accepted connection on a thread of its own,
 * recording what arrives in lists the test reads back. One accept thread per listener starts the
 * serving threads; these store messages or fixed-size packets under m_lock and signal m_changed,
 * on which the WaitFor calls sleep. Replies come from the handlers the test sets, so a handler has
 * to be in place before the request it answers arrives. The destructor shuts sockets down to wake
 * blocked threads and joins the threads before it closes the listeners.
 */
#include "jobs/FakeProofer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

#include "platform/Text.h"
#include "platform/Xml.h"

namespace jobs_test {

FakeProofer::Listener FakeProofer::Listen(bool smallBuffers) {
    Listener listener;
    listener.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener.fd < 0)
        throw std::runtime_error("socket");
    if (smallBuffers) {
        // Accepted connections inherit it: a proofer that stops reading stalls the sender soon.
        const int size = 4096;
        ::setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    // The port stays 0, so the kernel picks a free one and several fakes can run at once;
    // getsockname then reads the choice back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.fd, 4) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t length = sizeof(address);
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &length);
    listener.port = ntohs(address.sin_port);
    return listener;
}

FakeProofer::FakeProofer() : m_protocol(Listen(false)) {
    m_nPort = m_protocol.port;
    // Taken for m_threads: the new thread may accept a client at once and add a serving thread to
    // the same vector.
    std::lock_guard<std::mutex> lock(m_lock);
    m_threads.emplace_back([this] { AcceptProtocol(); });
}

FakeProofer::~FakeProofer() {
    // Both flags are set before the notification, so a data thread waiting in a pause wakes up and
    // goes on to its next read instead of sleeping through the join.
    m_bStopping = true;
    m_bPaused = false;
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Shutdown makes a blocked accept return but keeps the descriptor number reserved, so no
        // other socket can take it over while the accept thread still uses it.
        for (const int fd : {m_protocol.fd, m_data.fd}) {
            if (fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (const int fd : m_openFds)
            ::shutdown(fd, SHUT_RDWR);
        m_changed.notify_all();
    }
    // Threads may start others until the listeners are down: join until none is left.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            threads.swap(m_threads);
        }
        if (threads.empty())
            break;
        // Joined without m_lock, because the serving threads need that lock for their own cleanup
        // and would otherwise deadlock with this one.
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
    }
    for (const int fd : {m_protocol.fd, m_data.fd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void FakeProofer::OnProofRequest(Handler handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_onRequest = std::move(handler);
}

void FakeProofer::OnProofComplete(Handler handler) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_onComplete = std::move(handler);
}

int FakeProofer::OpenDataPort() {
    std::lock_guard<std::mutex> lock(m_lock);
    // A second call finds the listener open and returns the same port.
    if (m_data.fd < 0) {
        m_data = Listen(true);
        m_threads.emplace_back([this] { AcceptData(); });
    }
    return m_data.port;
}

void FakeProofer::PauseData(bool paused) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_bPaused = paused;
    m_changed.notify_all();
}

std::vector<std::string> FakeProofer::Requests() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

std::vector<std::string> FakeProofer::Completions() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_completions;
}

std::vector<std::string> FakeProofer::Packets() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_packets;
}

std::vector<uint32_t> FakeProofer::MessageTypes() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_types;
}

int FakeProofer::PrfdMessages() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_nPrfd;
}

bool FakeProofer::DataClosed() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bDataClosed;
}

// The count runs from the construction of the fake, not from this call: with two requests
// recorded, waiting for 2 returns true at once. False means the time ran out first.
bool FakeProofer::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_requests.size() >= count; });
}

bool FakeProofer::WaitForPackets(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_packets.size() >= count; });
}

bool FakeProofer::WaitForDataClosed(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_bDataClosed; });
}

// A new connection does not reset this flag, unlike m_bDataClosed, so true means that at least one
// protocol connection has ended.
bool FakeProofer::WaitForProtocolClosed(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_bProtocolClosed; });
}

void FakeProofer::SendAsync(const std::string& body, uint32_t type) {
    // Held across the send, so ServeProtocol cannot close the descriptor midway. Without an open
    // protocol connection the message is silently dropped.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_nProtocolFd >= 0)
        Reply(m_nProtocolFd, {msg::kServiceBRSQ, 0, type, 0}, body);
}

// TCP may deliver a block in pieces, so it reads until the length is used up. End of stream or an
// error gives false even after a partial read; a length of 0 succeeds without touching the socket,
// as for a message with an empty body.
bool FakeProofer::ReadExact(int fd, void* buffer, size_t length) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = ::recv(fd, p, length, 0);
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The request's header is echoed with only the length replaced. Header and body leave in one send
// under m_sendLock, so an answer and a SendAsync message cannot interleave, and MSG_NOSIGNAL keeps
// a closed peer from killing the test process.
void FakeProofer::Reply(int fd, const msg::MessageHeader& header, const std::string& body) {
    msg::MessageHeader out = header;
    out.length = static_cast<int32_t>(body.size());
    const std::array<uint8_t, msg::kHeaderSize> bytes = msg::EncodeHeader(out);
    std::string message(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    message += body;
    std::lock_guard<std::mutex> lock(m_sendLock);
    (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
}

// Locks m_lock itself, so callers must have released it.
void FakeProofer::AddPacket(std::string packet) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_packets.push_back(std::move(packet));
    m_changed.notify_all();
}

void FakeProofer::AcceptProtocol() {
    while (!m_bStopping) {
        const int fd = ::accept(m_protocol.fd, nullptr, nullptr);
        if (fd < 0)
            return;
        // Held until the thread is stored, so the descriptor is listed in m_openFds before its
        // thread can try to remove it.
        std::lock_guard<std::mutex> lock(m_lock);
        m_openFds.push_back(fd);
        m_nProtocolFd = fd;
        m_threads.emplace_back([this, fd] { ServeProtocol(fd); });
    }
}

void FakeProofer::ServeProtocol(int fd) {
    // Counted per connection: the n passed to a handler starts again at 0 when a client
    // reconnects.
    int nRequests = 0;
    int nCompletions = 0;
    for (;;) {
        std::array<uint8_t, msg::kHeaderSize> headerBytes{};
        if (!ReadExact(fd, headerBytes.data(), headerBytes.size()))
            break;
        const msg::MessageHeader header = msg::DecodeHeader(headerBytes.data());
        // A negative length counts as an empty body.
        std::string body(static_cast<size_t>(std::max(header.length, 0)), '\0');
        if (!ReadExact(fd, body.data(), body.size()))
            break;
        // Left unrecorded; the loop then runs on until the peer closes the connection.
        if (header.type == msg::kTypeQUIT)
            continue;
        if (header.type == msg::kTypePRFD) {
            // The data packet follows the message body and is not part of the header's length, so
            // its size comes from SetPacketSize.
            std::string packet(m_nPacketSize.load(), '\0');
            if (!ReadExact(fd, packet.data(), packet.size()))
                break;
            {
                // Updated before the packet is added, so a test woken by WaitForPackets already
                // finds this message counted.
                std::lock_guard<std::mutex> lock(m_lock);
                ++m_nPrfd;
                m_types.push_back(header.type);
            }
            AddPacket(std::move(packet));
            continue;
        }
        Handler handler;
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_types.push_back(header.type);
            if (header.type == msg::kTypePRF) {
                m_requests.push_back(body);
                // Copied under the lock but called after its release, so a handler may itself use
                // the fake's locking methods. Types other than these two leave it empty and are
                // only recorded.
                handler = m_onRequest;
                n = nRequests++;
            } else if (header.type == msg::kTypePRFC) {
                m_completions.push_back(body);
                handler = m_onComplete;
                n = nCompletions++;
            }
            m_changed.notify_all();
        }
        if (!handler)
            continue;
        // Without a reply the connection stays open and the client is left waiting, which lets a
        // test provoke a timeout.
        if (const std::optional<std::string> reply = handler(body, n))
            Reply(fd, header, *reply);
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // Unlisted and closed under one lock, so the destructor never shuts down a number that has
    // since been reused.
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    // A newer connection may have taken this place already and must keep it.
    if (m_nProtocolFd == fd)
        m_nProtocolFd = -1;
    ::close(fd);
    m_bProtocolClosed = true;
    m_changed.notify_all();
}

void FakeProofer::AcceptData() {
    while (!m_bStopping) {
        const int fd = ::accept(m_data.fd, nullptr, nullptr);
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        // Makes WaitForDataClosed wait for this connection, not one that ended earlier.
        m_bDataClosed = false;
        m_openFds.push_back(fd);
        m_threads.emplace_back([this, fd] { ServeData(fd); });
    }
}

void FakeProofer::ServeData(int fd) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // Tested between packets only: a read already in progress when the pause begins still
            // completes its packet.
            m_changed.wait(lock, [&] { return !m_bPaused || m_bStopping; });
        }
        std::string packet(m_nPacketSize.load(), '\0');
        // An incomplete packet at the end of the stream is dropped.
        if (!ReadExact(fd, packet.data(), packet.size()))
            break;
        AddPacket(std::move(packet));
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
    ::close(fd);
    m_bDataClosed = true;
    m_changed.notify_all();
}

std::string AcceptResponse(const std::string& guid, int dataPort,
                           const std::vector<std::string>& files) {
    // Port 0 is still written as dataPort="0", with the extra attribute after it.
    std::string text = "<ProofResponse><Proof guid=\"" + guid + "\" dataPort=\"" +
                       std::to_string(dataPort) + "\"" +
                       (dataPort == 0 ? " acceptsDataOnProtocolPort=\"true\"" : "") + ">";
    for (size_t i = 0; i < files.size(); ++i)
        text += "<File fileNumber=\"" + std::to_string(100 + i) + "\" name=\"" + files[i] + "\"/>";
    return text + "</Proof></ProofResponse>";
}

std::string ErrorResponse(int number, const std::string& text) {
    return "<ProofResponse><Error errorNumber=\"" + std::to_string(number) + "\">" + text +
           "</Error></ProofResponse>";
}

std::vector<std::string> RequestedFiles(const std::string& requestBody) {
    std::vector<std::string> names;
    const plat::XmlDocument doc = plat::XmlDocument::Parse(requestBody);
    for (const plat::XmlElement& file : doc.Root().Find(u"Proof").Children(u"File"))
        names.push_back(plat::Utf16ToUtf8(file.AttributeOr(u"name", u"")));
    return names;
}

}  // namespace jobs_test
