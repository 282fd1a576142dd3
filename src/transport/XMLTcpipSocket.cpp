#include "transport/XMLTcpipSocket.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "frame/Exception.h"
#include "frame/Logging.h"
#include "platform/Errors.h"
#include "platform/FileToSocket.h"
#include "platform/Text.h"
#include "support/FileUtilities.h"
#include "transport/XmlParserPool.h"
#include "wire/MessageHeader.h"

namespace {

// The receive buffer starts with this much room and doubles as bytes arrive; one larger than
// kKeptReceiveCapacity is given back after its message.
constexpr size_t kFirstBodyPiece = 65536;
constexpr size_t kKeptReceiveCapacity = 1u << 20;
// A connection that has received nothing for this long gives its receive buffer back; the
// messages of one exchange follow each other sooner.
constexpr int kIdleReleaseMs = 100;
// Room beyond the bytes a message still needs, so that one system receive also takes the
// header of the message after it.
constexpr size_t kReadAhead = 4096;
constexpr size_t kFilePieceSize = 8192;
// What one kernel copy of a file to the socket is asked for at most.
constexpr uint64_t kKernelCopyPiece = 1u << 30;
// The file block after the XML of an "XFIL" message: file count, file size.
constexpr size_t kFileBlockHeaderSize = 8;

// Shared by every socket and both directions; the low 10 bits number the file.
std::atomic<uint32_t> s_nTrafficCounter{0};

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

int OpenTrafficFile(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

}  // namespace

CXMLTcpipSocket::CXMLTcpipSocket(uint32_t serviceCode, uint32_t closeKey, uint32_t closeType,
                                 std::shared_ptr<const plat::XmlDocument> closeDocument)
    : m_nServiceCode(serviceCode),
      m_nCloseKey(closeKey),
      m_nCloseType(closeType),
      m_pCloseDocument(std::move(closeDocument)) {}

CXMLTcpipSocket::~CXMLTcpipSocket() {
    Close();
}

void CXMLTcpipSocket::SetTrafficCounterForTesting(uint32_t value) {
    s_nTrafficCounter.store(value);
}

void CXMLTcpipSocket::WriteTrafficFile(const void* data, size_t length, bool sent) const {
    const std::u16string& folder = GetTrafficFolder();
    if (folder.empty())
        return;
    const uint32_t number = (s_nTrafficCounter.fetch_add(1) + 1) & 0x3FF;
    char fileName[32];
    std::snprintf(fileName, sizeof fileName, "/Message%03u%s.xml", number,
                  sent ? "Sent" : "Received");
    const std::string path = plat::Utf16ToUtf8(folder) + fileName;
    int fd = OpenTrafficFile(path);
    if (fd < 0) {
        (void)MakeFolder(folder);
        fd = OpenTrafficFile(path);
    }
    if (fd < 0)
        return;
    CAutoFileDescriptor file(fd);
    (void)WriteAll(file.get(), static_cast<const uint8_t*>(data), length);
}

size_t CXMLTcpipSocket::BuildMessage(uint32_t serviceCode, uint32_t key, uint32_t messageType,
                                     const plat::XmlDocument* document, bool* out_pHasXml) {
    size_t xmlLength = 0;
    *out_pHasXml = document != nullptr && static_cast<bool>(*document);
    // The buffer keeps its capacity: steady traffic allocates nothing.
    m_sendBuffer.resize(msg::kHeaderSize);
    if (*out_pHasXml) {
        try {
            document->AppendSerialization(m_sendBuffer);
            xmlLength = m_sendBuffer.size() - msg::kHeaderSize;
            if (xmlLength > static_cast<size_t>(std::numeric_limits<int32_t>::max()) -
                                msg::kHeaderSize - kFileBlockHeaderSize - 1)
                throw std::length_error("document too large");
        } catch (...) {
            m_sendBuffer.resize(msg::kHeaderSize);
            if (GetLogErrors())
                LOG_ERROR(u"Failed formatting packet data for server ", QuotedName());
            throw TAVRIN_UNKNOWN_TO_EXCEPTION();
        }
    }
    // Room for the file block of an "XFIL" message; the byte after the XML is 0.
    m_sendBuffer.resize(msg::kHeaderSize + xmlLength + kFileBlockHeaderSize + 1);
    m_sendBuffer[msg::kHeaderSize + xmlLength] = 0;
    msg::MessageHeader header;
    header.service = serviceCode;
    header.key = key;
    header.type = messageType;
    header.length = static_cast<int32_t>(xmlLength);
    const auto bytes = msg::EncodeHeader(header);
    std::memcpy(m_sendBuffer.data(), bytes.data(), bytes.size());
    return msg::kHeaderSize + xmlLength;
}

void CXMLTcpipSocket::SendPiece(const void* data, size_t length) {
    const int sent = CTcpipSocket::Send(data, static_cast<int>(length), 0);
    if (sent != static_cast<int>(length)) {
        if (GetLogErrors())
            LOG_ERROR(u"Failed sending to socket on server ", QuotedName());
        throw TAVRIN_EXCEPTION(ERR_SEND).SetParam(0, GetName());
    }
}

void CXMLTcpipSocket::Send(uint32_t serviceCode, uint32_t key, uint32_t messageType,
                           const plat::XmlDocument* document, const void* data, int dataLength) {
    plat::CAutoLock lock(m_csSend);
    bool hasXml = false;
    const size_t length = BuildMessage(serviceCode, key, messageType, document, &hasXml);
    const uint32_t debugXml = GetDebugXml();
    if (hasXml && (debugXml > 1 || (debugXml > 0 && messageType != msg::kTypePRFD)))
        WriteTrafficFile(m_sendBuffer.data() + msg::kHeaderSize, length - msg::kHeaderSize, true);
    SendPiece(m_sendBuffer.data(), length);
    if (data != nullptr && dataLength > 0)
        SendPiece(data, static_cast<size_t>(dataLength));
}

void CXMLTcpipSocket::SendFile(uint32_t serviceCode, uint32_t key,
                               const plat::XmlDocument* document, const std::u16string& filePath) {
    // Non-blocking, so that opening a FIFO never waits for a writer; only a regular file is
    // sent (its reads never block), and nothing of the message goes out before that is known.
    CAutoFileDescriptor file(
        ::open(plat::Utf16ToUtf8(filePath).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) {
        const uint32_t error = plat::Win32ErrorFromErrno(errno);
        if (GetLogErrors())
            LOG_ERROR(u"Failed to open file for sending: ", filePath, u" GetLastError:", error);
        throw TAVRIN_UNKNOWN_TO_EXCEPTION();
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        if (GetLogErrors())
            LOG_ERROR(u"Failed to get file size for: ", filePath);
        throw TAVRIN_UNKNOWN_TO_EXCEPTION();
    }
    if (!S_ISREG(info.st_mode)) {
        if (GetLogErrors())
            LOG_ERROR(u"Not a regular file, not sent: ", filePath);
        throw TAVRIN_UNKNOWN_TO_EXCEPTION();
    }
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    // The size travels as a 32-bit word: a larger file is refused before anything is sent.
    if (fileSize > std::numeric_limits<uint32_t>::max()) {
        if (GetLogErrors())
            LOG_ERROR(u"File too large for sending: ", filePath, u" lFileSize:", fileSize);
        throw TAVRIN_UNKNOWN_TO_EXCEPTION();
    }

    plat::CAutoLock lock(m_csSend);
    bool hasXml = false;
    const size_t length = BuildMessage(serviceCode, key, msg::kTypeXFIL, document, &hasXml);
    if (hasXml && GetDebugXml() > 0)
        WriteTrafficFile(m_sendBuffer.data() + msg::kHeaderSize, length - msg::kHeaderSize, true);
    msg::PutBE32(m_sendBuffer.data() + length, 1);
    msg::PutBE32(m_sendBuffer.data() + length + 4, static_cast<uint32_t>(fileSize));
    SendPiece(m_sendBuffer.data(), length + kFileBlockHeaderSize);

    // From here on the peer is inside the file block: a failure leaves nothing to resume.
    try {
        const uint64_t totalSent = SendFileBytes(file.get(), fileSize, filePath);
        if (totalSent != fileSize) {
            if (GetLogErrors())
                LOG_ERROR(u"Incorrect number of bytes sent, expected ", fileSize, u" sent ",
                          totalSent);
            throw TAVRIN_UNKNOWN_TO_EXCEPTION();
        }
    } catch (...) {
        Shutdown();
        throw;
    }
}

void CXMLTcpipSocket::DiscardReceived() {
    m_nReceiveStart = 0;
    m_nReceiveEnd = 0;
}

bool CXMLTcpipSocket::ReceiveAtLeast(size_t count, int firstWaitMs) {
    while (m_nReceiveEnd - m_nReceiveStart < count) {
        const size_t buffered = m_nReceiveEnd - m_nReceiveStart;
        // What is kept moves to the front where the message then fits; otherwise the buffer
        // grows (moving it too), with the bytes that arrive, not with what a header claims,
        // and keeps room for the messages after it.
        if (m_nReceiveStart > 0 && m_nReceiveStart + count > m_nReceiveCapacity &&
            count + kReadAhead <= m_nReceiveCapacity) {
            std::memmove(m_pReceiveBuffer.get(), m_pReceiveBuffer.get() + m_nReceiveStart,
                         buffered);
            m_nReceiveStart = 0;
            m_nReceiveEnd = buffered;
        }
        // Until a message has begun the wait is the caller's; then each piece must come
        // within the body time-out.
        const bool begun = buffered > 0 || firstWaitMs == kMessageBegun;
        if (!begun && firstWaitMs <= 0) {
            switch (AwaitNextMessage()) {
                case NextMessage::kReceived:
                    continue;
                case NextMessage::kEnded:
                    return false;
                case NextMessage::kReadable:
                    break;
            }
        }
        if (m_nReceiveEnd == m_nReceiveCapacity)
            GrowReceiveBuffer(
                std::min(count + kReadAhead, std::max(kFirstBodyPiece, 2 * m_nReceiveCapacity)));
        const int room = static_cast<int>(
            std::min<size_t>(m_nReceiveCapacity - m_nReceiveEnd, std::numeric_limits<int>::max()));
        const int count_ = ReceiveSome(m_pReceiveBuffer.get() + m_nReceiveEnd, room,
                                       begun ? m_nBodyTimeoutMs.load() : firstWaitMs);
        m_bStreamDrained = count_ < room;
        if (count_ == 0) {
            if (begun && IsConnected()) {
                // A message cut short leaves the stream out of step: the connection is broken.
                if (GetLogErrors())
                    LOG_ERROR(u"Failed receiving from socket on server ", QuotedName());
                throw TAVRIN_EXCEPTION(ERR_RECEIVE).SetParam(0, GetName());
            }
            return false;
        }
        m_nReceiveEnd += static_cast<size_t>(count_);
    }
    return true;
}

uint64_t CXMLTcpipSocket::SendFileBytes(int file, uint64_t fileSize,
                                        const std::u16string& filePath) {
    uint64_t totalSent = 0;
    // The kernel copies from the page cache to the socket; where it does not for this file,
    // the bytes are read and sent in pieces from where it stopped.
    bool bKernelCopy = true;
    while (bKernelCopy && totalSent < fileSize) {
        const ssize_t n = plat::SendFileToSocket(
            GetHandle(), file,
            static_cast<size_t>(std::min(kKernelCopyPiece, fileSize - totalSent)));
        if (n > 0) {
            totalSent += static_cast<uint64_t>(n);
        } else if (n == 0) {
            return totalSent;  // the file became shorter
        } else if (errno == EINVAL || errno == ENOSYS) {
            bKernelCopy = false;
        } else if (errno == EIO) {
            ThrowReadFailure(filePath, fileSize, totalSent);
        } else if (errno != EINTR) {
            if (GetLogErrors())
                LOG_ERROR(u"Failed sending to socket on server ", QuotedName());
            throw TAVRIN_EXCEPTION(ERR_SEND).SetParam(0, GetName());
        }
    }
    uint8_t piece[kFilePieceSize];
    while (totalSent < fileSize) {
        const size_t wanted =
            static_cast<size_t>(std::min<uint64_t>(kFilePieceSize, fileSize - totalSent));
        const ssize_t n = ::read(file, piece, wanted);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowReadFailure(filePath, fileSize, totalSent);
        if (n == 0)
            break;
        SendPiece(piece, static_cast<size_t>(n));
        totalSent += static_cast<uint64_t>(n);
    }
    return totalSent;
}

void CXMLTcpipSocket::ThrowReadFailure(const std::u16string& filePath, uint64_t fileSize,
                                       uint64_t totalRead) const {
    if (GetLogErrors())
        LOG_ERROR(u"ReadFile failed on: ", filePath, u" lFileSize:", fileSize, u" totalBytesRead:",
                  totalRead);
    throw TAVRIN_UNKNOWN_TO_EXCEPTION();
}

CXMLTcpipSocket::NextMessage CXMLTcpipSocket::AwaitNextMessage() {
    DiscardReceived();
    if (m_nReceiveCapacity > 0) {
        // The last receive took all the stream held: the next message is seldom there yet,
        // so the wait comes first and spares a receive that finds nothing.
        if (!m_bStreamDrained || WaitUntilReadable(kIdleReleaseMs)) {
            const int room = static_cast<int>(
                std::min<size_t>(m_nReceiveCapacity, std::numeric_limits<int>::max()));
            const int count = ReceiveSome(m_pReceiveBuffer.get(), room, kIdleReleaseMs);
            m_bStreamDrained = count < room;
            if (count > 0) {
                m_nReceiveEnd = static_cast<size_t>(count);
                return NextMessage::kReceived;
            }
        }
        if (!IsConnected())
            return NextMessage::kEnded;
        // Nothing came for a while: the connection waits on without a buffer.
        m_pReceiveBuffer.reset();
        m_nReceiveCapacity = 0;
    }
    WaitUntilReadable();
    return NextMessage::kReadable;
}

void CXMLTcpipSocket::Receive(uint32_t& out_nServiceCode, uint32_t& out_nKey,
                              uint32_t& out_nMessageType, plat::XmlDocument& out_document,
                              int timeoutMs, plat::XmlOutline* out_pAsyncOutline,
                              int asyncOutlineDepth) {
    out_nServiceCode = 0;
    out_nKey = 0;
    out_nMessageType = 0;
    out_document = plat::XmlDocument();
    if (out_pAsyncOutline)
        *out_pAsyncOutline = plat::XmlOutline();
    // After a failure the stream is out of step: what was read ahead is dropped with it.
    struct CDiscardOnFailure {
        CXMLTcpipSocket& socket;
        const int exceptions = std::uncaught_exceptions();
        ~CDiscardOnFailure() {
            if (std::uncaught_exceptions() > exceptions)
                socket.DiscardReceived();
            socket.ShrinkReceiveBuffer();
        }
    } guard{*this};

    if (!ReceiveAtLeast(msg::kHeaderSize, timeoutMs))
        return;
    const msg::MessageHeader header = msg::DecodeHeader(m_pReceiveBuffer.get() + m_nReceiveStart);
    m_nReceiveStart += msg::kHeaderSize;
    out_nServiceCode = header.service;
    out_nKey = header.key;
    out_nMessageType = header.type;
    if (header.length > kMaxBodyLength) {
        if (GetLogErrors())
            LOG_ERROR(u"Packet is too large, ", header.length, u" bytes");
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY).SetParam(0, GetName());
    }
    if (header.length <= 0)
        return;

    const size_t length = static_cast<size_t>(header.length);
    if (!ReceiveAtLeast(length, kMessageBegun))
        return;  // closed locally while the body was on its way
    const uint8_t* const body = m_pReceiveBuffer.get() + m_nReceiveStart;
    m_nReceiveStart += length;

    if (GetDebugXml() > 0)
        WriteTrafficFile(body, length, false);
    try {
        try {
            if (out_pAsyncOutline && header.key == 0) {
                CXmlReaderPool::CLease reader;
                *out_pAsyncOutline =
                    plat::XmlOutline::Read(*reader, body, length, asyncOutlineDepth);
            } else {
                CXmlParserPool::CLease parser;
                out_document = parser->Parse(body, length);
            }
        } catch (const plat::CComError& e) {
            (void)TAVRIN_COM_ERROR_TO_EXCEPTION(e);
            throw;
        }
    } catch (...) {
        out_document = plat::XmlDocument();
        if (out_pAsyncOutline)
            *out_pAsyncOutline = plat::XmlOutline();
        if (GetLogErrors())
            LOG_ERROR(u"Failed parsing xml received from server ", QuotedName());
        throw TAVRIN_EXCEPTION(ERR_INVALID_FORMAT).SetParam(0, GetName());
    }
}

void CXMLTcpipSocket::SendQuit() {
    if (!IsOpen() || !IsConnected())
        return;
    try {
        Send(m_nServiceCode, m_nCloseKey, m_nCloseType, m_pCloseDocument.get(), nullptr, 0);
    } catch (...) {
        if (GetLogErrors()) {
            try {
                (void)TAVRIN_UNKNOWN_TO_EXCEPTION();
                LOG_ERROR(u"Ignoring fatal error during close");
            } catch (...) {
                // Nothing more can be reported; closing goes on.
            }
        }
    }
}

void CXMLTcpipSocket::GrowReceiveBuffer(size_t capacity) {
    std::unique_ptr<uint8_t[]> grown;
    try {
        grown = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    } catch (const std::bad_alloc&) {
        if (GetLogErrors())
            LOG_ERROR(u"Failed allocating buffer for data from server ", QuotedName());
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY).SetParam(0, GetName());
    }
    const size_t kept = m_nReceiveEnd - m_nReceiveStart;
    if (kept > 0)
        std::memcpy(grown.get(), m_pReceiveBuffer.get() + m_nReceiveStart, kept);
    m_pReceiveBuffer = std::move(grown);
    m_nReceiveCapacity = capacity;
    m_nReceiveStart = 0;
    m_nReceiveEnd = kept;
}

void CXMLTcpipSocket::ShrinkReceiveBuffer() {
    if (m_nReceiveStart == m_nReceiveEnd)
        DiscardReceived();
    // A large buffer is not kept for the messages after it; what was read ahead stays.
    if (m_nReceiveCapacity <= kKeptReceiveCapacity)
        return;
    const size_t kept = m_nReceiveEnd - m_nReceiveStart;
    if (kept == 0) {
        m_pReceiveBuffer.reset();
        m_nReceiveCapacity = 0;
        return;
    }
    if (kept <= kKeptReceiveCapacity) {
        try {
            GrowReceiveBuffer(std::max(kept, kFirstBodyPiece));
        } catch (const CException&) {
            // The large buffer stays until a later message.
        }
    }
}

void CXMLTcpipSocket::CloseDescriptor() {
    {
        plat::CAutoLock lock(m_csSend);
        CTcpipSocket::CloseDescriptor();
    }
    // Nobody reads any more: what the old stream held is not the next connection's.
    DiscardReceived();
}

void CXMLTcpipSocket::Close() {
    if (!IsOpen())
        return;
    SendQuit();
    Shutdown();
    CloseDescriptor();
}
