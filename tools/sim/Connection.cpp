#include "Connection.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <vector>

#include "Net.h"

namespace sim {

Connection::Connection(UniqueFd fd, const sockaddr_in& peer)
    : m_fd(std::move(fd)), m_peer(net::EndpointText(peer)) {}

Connection::ReadStatus Connection::ReadMessage(Message& out) {
    uint8_t header[msg::kHeaderSize];
    size_t got = 0;
    switch (net::ReadExact(m_fd.get(), header, sizeof(header), m_stop, &got)) {
        case net::IoResult::kDone:
            break;
        case net::IoResult::kStopped:
            return ReadStatus::kStopped;
        case net::IoResult::kClosed:
            return got == 0 ? ReadStatus::kClosed : ReadStatus::kPartialHeader;
        case net::IoResult::kFailed:
            return ReadStatus::kBroken;
    }
    out.header = msg::DecodeHeader(header);
    out.body.clear();
    if (out.header.length > kMaxBodyLength)
        return ReadStatus::kTooLarge;
    if (out.header.length <= 0)
        return ReadStatus::kMessage;
    out.body.resize(static_cast<size_t>(out.header.length));
    switch (net::ReadExact(m_fd.get(), out.body.data(), out.body.size(), m_stop, &got)) {
        case net::IoResult::kDone:
            return ReadStatus::kMessage;
        case net::IoResult::kStopped:
            return ReadStatus::kStopped;
        default:
            return ReadStatus::kBroken;
    }
}

bool Connection::ReadRaw(void* buffer, size_t size) {
    size_t got = 0;
    return net::ReadExact(m_fd.get(), buffer, size, m_stop, &got) == net::IoResult::kDone;
}

bool Connection::Write(const void* data, size_t size) {
    if (net::WriteAll(m_fd.get(), data, size, m_stop) == net::IoResult::kDone)
        return true;
    Close();
    return false;
}

bool Connection::Send(uint32_t service, uint32_t key, uint32_t type, std::string body,
                      const std::optional<Fault>& fault) {
    if (Closed())
        return false;
    const FaultKind kind = fault ? fault->kind : FaultKind::kNoAnswer;  // read only with a fault
    if (fault) {
        m_spoiled = true;
        switch (kind) {
            case FaultKind::kNoAnswer:
                return true;
            case FaultKind::kClose:
                Close();
                return false;
            case FaultKind::kDelay:
                if (m_stop.WaitFor(fault->delayMs))
                    return false;
                break;
            case FaultKind::kWrongKey:
                key = ~key;
                break;
            case FaultKind::kWrongType:
                type = msg::FourCC(kWrongTypeText);
                break;
            default:
                body = SpoilBody(kind, std::move(body));
                break;
        }
    }
    msg::MessageHeader header{service, key, type, static_cast<int32_t>(body.size())};
    if (fault && kind == FaultKind::kHugeLength)
        header.length = static_cast<int32_t>(fault->length);
    const auto head = msg::EncodeHeader(header);

    std::lock_guard lock(m_sendMutex);
    if (m_silenced)
        return true;
    if (fault && kind == FaultKind::kPartialHeader) {
        m_silenced = true;
        return Write(head.data(), static_cast<size_t>(fault->bytes));
    }
    if (fault && kind == FaultKind::kHugeLength) {
        m_silenced = true;
        return Write(head.data(), head.size());
    }
    if (fault && kind == FaultKind::kSplitHeader) {
        const int on = 1;
        ::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        for (uint8_t byte : head) {
            if (!Write(&byte, 1))
                return false;
            // A short pause so that every byte travels in a segment of its own.
            if (m_stop.WaitFor(5))
                return false;
        }
        return Write(body.data(), body.size());
    }
    std::vector<uint8_t> wire(head.begin(), head.end());
    wire.insert(wire.end(), body.begin(), body.end());
    return Write(wire.data(), wire.size());
}

void Connection::Close() {
    if (m_closed.exchange(true))
        return;
    m_stop.Raise();
    ::shutdown(m_fd.get(), SHUT_RDWR);
}

}  // namespace sim
