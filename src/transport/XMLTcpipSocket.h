// CXMLTcpipSocket: frames XML documents on a CTcpipSocket.
//
// Every message, in both directions, is the 16-byte header of wire/MessageHeader.h
// (service code, nKey, message type, body length) followed by the document's UTF-8 text.
// Received bytes are read into a buffer that grows as they arrive (a header may claim up to
// 100 MiB before a byte came), as many as the stream holds, so that one system receive
// usually takes a whole message and the header of the next; bodies are parsed in place with a
// parser context borrowed for the parse (CXmlParserPool). A connection that has received
// nothing for a short while holds no receive buffer: its thread waits for the stream to become
// readable.
// Outgoing messages are built in one send buffer that only grows; the send lock is held from
// building a message into that buffer until its last byte (trailing data or file included)
// is on the stream, so messages of concurrent senders never interleave.
//
// With "DebugXml" set, copies of the XML bodies go to numbered traffic files in the socket's
// traffic folder.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/Kernel.h"
#include "platform/Xml.h"
#include "platform/XmlOutline.h"
#include "transport/TcpipSocket.h"

class CXMLTcpipSocket : public CTcpipSocket {
  public:
    // Largest body accepted from a peer.
    static constexpr int32_t kMaxBodyLength = 104857600;
    // Per-call receive time-out for a message body unless SetBodyTimeout says otherwise.
    static constexpr int kDefaultBodyTimeoutMs = 60000;

    CXMLTcpipSocket(uint32_t serviceCode, uint32_t closeKey, uint32_t closeType,
                    std::shared_ptr<const plat::XmlDocument> closeDocument);
    ~CXMLTcpipSocket() override;

    using CTcpipSocket::Receive;
    using CTcpipSocket::Send;

    // Sends one message: header, the document's XML (none: length 0), then the trailing data
    // in one further send. Throws CException 1031 (document cannot be serialised) or 1007.
    void Send(uint32_t serviceCode, uint32_t key, uint32_t messageType,
              const plat::XmlDocument* document, const void* data = nullptr, int dataLength = 0);
    // Sends one "XFIL" message: header, XML, the file count 1, the 32-bit file size and the
    // file's bytes (copied by the kernel where it can, else read and sent in pieces: the same
    // bytes either way). A file that does not exist, is not a regular file (a folder, a FIFO,
    // a device), cannot be sized or does not fit the size field fails (1031) before anything
    // is sent; any failure once the header went out also
    // shuts the connection down, as the stream can no longer be read in step.
    void SendFile(uint32_t serviceCode, uint32_t key, const plat::XmlDocument* document,
                  const std::u16string& filePath);
    // Receives one message. The document stays empty when no header arrived within the
    // time-out (0 or less: none), after a local Shutdown, or when the message
    // has no body. Throws CException 1010, 1011 (also for a header cut short or a body that
    // stalls), 1013 (length above 100 MiB) or 1014 (body not well-formed).
    // With out_pAsyncOutline, the body of an unsolicited message (nKey 0) is read into it
    // instead of a document (elements down to asyncOutlineDepth), with the same errors.
    void Receive(uint32_t& out_nServiceCode, uint32_t& out_nKey, uint32_t& out_nMessageType,
                 plat::XmlDocument& out_document, int timeoutMs,
                 plat::XmlOutline* out_pAsyncOutline = nullptr, int asyncOutlineDepth = 0);

    // Sends the quit message when connected, then shuts down and closes the socket.
    void Close() override;
    // The quit message alone (service code, close key, close type, close document), when the
    // socket is connected. Errors are logged and dropped.
    void SendQuit();
    // Closes the descriptor, excluding senders (they see a closed socket and fail with 1007).
    void CloseDescriptor();

    uint32_t GetServiceCode() const { return m_nServiceCode; }
    void SetBodyTimeout(int timeoutMs) { m_nBodyTimeoutMs.store(timeoutMs); }

    // Process-wide traffic file counter (next file: value + 1, numbered by its low 10 bits).
    static void SetTrafficCounterForTesting(uint32_t value);

  private:
    // Serialises the document into the send buffer behind the header space and writes the
    // header; returns 16 + XML length. Called with the send lock held.
    size_t BuildMessage(uint32_t serviceCode, uint32_t key, uint32_t messageType,
                        const plat::XmlDocument* document, bool* out_pHasXml);
    // Reads until at least `count` bytes are buffered. Until a message has begun (nothing of
    // it buffered yet, firstWaitMs not kMessageBegun) the first byte is awaited at most
    // firstWaitMs (0 or less: no limit); after that every piece must come within the body
    // time-out. False when the wait ran out before the message began or the stream ended
    // after a local Shutdown; 1011 for a message cut short, or the socket's errors.
    bool ReceiveAtLeast(size_t count, int firstWaitMs);
    enum class NextMessage { kReceived, kEnded, kReadable };
    // Before an unlimited wait for the next message, nothing of it buffered: receives into
    // the buffer what comes within a short while (kReceived), or finds the stream ended after
    // a local Shutdown (kEnded); when nothing came, gives the buffer back and waits without
    // one until the stream is readable (kReadable), so an idle connection holds none.
    NextMessage AwaitNextMessage();
    // Replaces the receive buffer by one of `capacity` bytes holding the unread bytes at its
    // front; 1013 when it cannot be allocated.
    void GrowReceiveBuffer(size_t capacity);
    // Gives a large receive buffer back after its message.
    void ShrinkReceiveBuffer();
    void DiscardReceived();
    // Sends the file's bytes after its block header (with the send lock held): by kernel copy,
    // else read and sent in pieces. Returns the bytes sent (fewer when the file ended early);
    // throws 1031 for a read failure, 1007 for a send failure.
    uint64_t SendFileBytes(int file, uint64_t fileSize, const std::u16string& filePath);
    [[noreturn]] void ThrowReadFailure(const std::u16string& filePath, uint64_t fileSize,
                                       uint64_t totalRead) const;
    // Sends bytes of a message under way; throws 1007 on a short count.
    void SendPiece(const void* data, size_t length);
    void WriteTrafficFile(const void* data, size_t length, bool sent) const;

    plat::CCriticalSection m_csSend;
    const uint32_t m_nServiceCode;
    const uint32_t m_nCloseKey;
    const uint32_t m_nCloseType;
    std::shared_ptr<const plat::XmlDocument> m_pCloseDocument;
    std::vector<uint8_t> m_sendBuffer;  // its capacity is the send buffer's; it only grows
    std::atomic<int> m_nBodyTimeoutMs{kDefaultBodyTimeoutMs};
    // ReceiveAtLeast's firstWaitMs for the body: the message has begun.
    static constexpr int kMessageBegun = std::numeric_limits<int>::min();

    // Used by the receiving thread only: the receive buffer (not zeroed; kept while messages
    // follow each other, up to 1 MiB; none while the connection waits), its unread bytes [start,
    // end), read ahead of the message being taken.
    std::unique_ptr<uint8_t[]> m_pReceiveBuffer;
    size_t m_nReceiveCapacity = 0;
    size_t m_nReceiveStart = 0;
    size_t m_nReceiveEnd = 0;
    // The last system receive took fewer bytes than it had room for: the stream held no more.
    bool m_bStreamDrained = false;
};
