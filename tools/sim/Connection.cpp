/*
 * Reads and writes framed messages over one TCP socket and can damage outgoing ones on request.
 * ReadMessage and ReadFileBlock take the input apart and report how it ended, while Send applies
 * an optional fault and then writes header and body. In Send, m_sendMutex keeps messages whole and
 * guards the held messages and the silenced state. A failed write calls Close, which raises
 * m_stop, the signal that the reads, writes and waits here are given. After Close, Send refuses
 * further messages.
 */
#include "Connection.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "Net.h"

namespace sim {
namespace {

// The piece a file block is read in.
constexpr uint64_t kFilePiece = 1u << 20;

}  // namespace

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
            // A close between messages is a normal end; a close after, say, 3 header bytes is a
            // partial header.
            return got == 0 ? ReadStatus::kClosed : ReadStatus::kPartialHeader;
        case net::IoResult::kFailed:
            return ReadStatus::kBroken;
    }
    out.header = msg::DecodeHeader(header);
    out.body.clear();
    // Checked before the resize, so a length claimed by the peer cannot force a huge allocation.
    // The body stays unread, so the stream no longer stands at the start of a message.
    if (out.header.length > kMaxBodyLength)
        return ReadStatus::kTooLarge;
    // A negative length is taken as no body; out.header keeps the value as received.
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

// Expects a big-endian count of 1, a big-endian length and then that many bytes. With kept set, up
// to keepAtMost bytes are recorded, counting the 8 leading ones: a limit of 10 keeps 2 bytes of
// content. The rest of the block is still read, so the stream stays in step.
Connection::BlockStatus Connection::ReadFileBlock(std::string* kept, size_t keepAtMost) {
    uint8_t words[8];
    size_t got = 0;
    const net::IoResult head = net::ReadExact(m_fd.get(), words, sizeof(words), m_stop, &got);
    if (kept)
        kept->assign(reinterpret_cast<const char*>(words), std::min(got, keepAtMost));
    // Once 4 bytes are in, the count can be judged, so a peer that sends a count of 2 and hangs up
    // gives kBadCount, not kBroken. With fewer, words is not filled far enough to decode.
    if (head != net::IoResult::kDone)
        return got >= 4 && msg::GetBE32(words) != 1 ? BlockStatus::kBadCount : BlockStatus::kBroken;
    if (msg::GetBE32(words) != 1)
        return BlockStatus::kBadCount;
    uint64_t left = msg::GetBE32(words + 4);
    if (kept)
        kept->reserve(static_cast<size_t>(std::min<uint64_t>(keepAtMost, sizeof(words) + left)));
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(left, kFilePiece)));
    while (left > 0) {
        // A block of 2,500,000 bytes is read as two pieces of 1,048,576 and one of 402,848.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        const net::IoResult result = net::ReadExact(m_fd.get(), piece.data(), want, m_stop, &got);
        if (kept && kept->size() < keepAtMost)
            kept->append(piece.data(), std::min(got, keepAtMost - kept->size()));
        if (result != net::IoResult::kDone)
            return BlockStatus::kBroken;
        left -= want;
    }
    return BlockStatus::kDone;
}

size_t Connection::DrainUntilClosed(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t seen = 0;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is worked out afresh each round, so a peer that keeps sending cannot
        // stretch the timeout.
        if (left.count() <= 0 ||
            !net::WaitReadable(m_fd.get(), m_stop, static_cast<int>(left.count())))
            return seen;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return seen;
        if (n > 0)
            seen += static_cast<size_t>(n);
    }
}

bool Connection::Write(const void* data, size_t size) {
    if (net::WriteAll(m_fd.get(), data, size, m_stop) == net::IoResult::kDone)
        return true;
    Close();
    return false;
}

bool Connection::WriteMessage(const msg::MessageHeader& header, const std::string& body) {
    const auto head = msg::EncodeHeader(header);
    std::vector<uint8_t> wire(head.begin(), head.end());
    wire.insert(wire.end(), body.begin(), body.end());
    return Write(wire.data(), wire.size());
}

// Must run with m_sendMutex held, as it does in Send. The swap empties m_held first, so no message
// goes out twice even if a write fails midway.
bool Connection::WriteHeld() {
    std::vector<Held> held;
    held.swap(m_held);
    for (const Held& message : held) {
        const msg::MessageHeader header{message.service, message.key, message.type,
                                        static_cast<int32_t>(message.body.size())};
        if (!WriteMessage(header, message.body))
            return false;
    }
    return true;
}

// A result of true does not mean sent: kNoAnswer, kLate and a silenced connection return it
// without writing.
bool Connection::Send(uint32_t service, uint32_t key, uint32_t type, std::string body,
                      const std::optional<Fault>& fault) {
    if (Closed())
        return false;
    const FaultKind kind = fault ? fault->kind : FaultKind::kNoAnswer;  // read only with a fault
    if (fault) {
        m_spoiled = true;
        if (fault->body)
            body = *fault->body;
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
                // Inverting every bit gives a key sure to differ: 5 becomes 0xFFFFFFFA.
                key = fault->key.value_or(~key);
                break;
            case FaultKind::kWrongType:
                type = fault->type.value_or(msg::FourCC(kWrongTypeText));
                break;
            case FaultKind::kLate: {
                std::lock_guard lock(m_sendMutex);
                m_held.push_back(Held{service, key, type, std::move(body)});
                return true;
            }
            default:
                // Also reached by the kinds handled after the switch, such as kCut, since they
                // have no case here.
                body = SpoilBody(kind, std::move(body));
                break;
        }
    }
    msg::MessageHeader header{service, key, type, static_cast<int32_t>(body.size())};
    if (fault && kind == FaultKind::kHugeLength)
        header.length = static_cast<int32_t>(fault->length);
    const auto head = msg::EncodeHeader(header);

    std::lock_guard lock(m_sendMutex);
    // After a message cut short, the peer would take any later bytes for the missing rest, so
    // everything that follows is dropped.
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
    if (fault && kind == FaultKind::kPartialBody) {
        m_silenced = true;
        // The header states the full length: with a 100-byte body and bytes at 30, the peer waits
        // for 70 that never come.
        const size_t kept = std::min(body.size(), static_cast<size_t>(fault->bytes));
        return Write(head.data(), head.size()) && Write(body.data(), kept);
    }
    if (fault && kind == FaultKind::kCut) {
        std::string wire(reinterpret_cast<const char*>(head.data()), head.size());
        wire += body;
        (void)Write(wire.data(), std::min(wire.size(), static_cast<size_t>(fault->bytes)));
        Close();
        return false;
    }
    if (fault && kind == FaultKind::kSplitHeader) {
        // Turns off Nagle's algorithm, which could gather the single bytes into larger segments.
        const int on = 1;
        ::setsockopt(m_fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        for (uint8_t byte : head) {
            if (!Write(&byte, 1))
                return false;
            // A short pause so that every byte travels in a segment of its own.
            if (m_stop.WaitFor(5))
                return false;
        }
        return Write(body.data(), body.size()) && WriteHeld();
    }
    // Held messages follow the next one sent whole, which puts the late answers out of order.
    return WriteMessage(header, body) && WriteHeld();
}

// The exchange lets only the first caller go on. Raising m_stop signals the waits, and shutdown
// ends both directions while m_fd keeps the descriptor, so its number cannot be reused under a
// thread still working with it.
void Connection::Close() {
    if (m_closed.exchange(true))
        return;
    m_stop.Raise();
    ::shutdown(m_fd.get(), SHUT_RDWR);
}

}  // namespace sim
