// The receive path of an XML connection: the input is the byte stream a peer sends (headers
// and bodies, as many messages as it holds), read message by message until the stream ends.
//
// The socket is connected once, over the loopback interface, to a listener of this process;
// for every input its descriptor is then replaced by one end of a socket pair that holds the
// input, so the socket object reads exactly the input and then the end of the stream.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FuzzSupport.h"
#include "frame/Exception.h"
#include "transport/XMLTcpipSocket.h"
#include "wire/MessageHeader.h"

namespace {

constexpr int kTimeoutMs = 2000;

CXMLTcpipSocket& ConnectedSocket() {
    static CXMLTcpipSocket* s_socket = [] {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 ||
            ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::fprintf(stderr, "message_receive: cannot listen on 127.0.0.1\n");
            std::abort();
        }
        auto* socket =
            new CXMLTcpipSocket(msg::kServiceCSDP, msg::kCloseKeyCOOK, msg::kTypeQUIT, nullptr);
        socket->Connect(u"Fuzz", u"Fuzz", u"127.0.0.1", ntohs(address.sin_port), true);
        const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0)
            ::close(peer);
        ::close(listener);
        socket->SetBodyTimeout(kTimeoutMs);
        return socket;
    }();
    return *s_socket;
}

// A body the stream cannot hold is only ever cut short by its end, which short bodies already
// reach; announcing megabytes of it only makes every run allocate them. Such inputs are left
// out (bodies above the receive limit are refused before any allocation and stay in).
bool AnnouncesHugeMissingBody(const uint8_t* data, size_t size) {
    size_t offset = 0;
    while (size - offset >= msg::kHeaderSize) {
        const msg::MessageHeader header = msg::DecodeHeader(data + offset);
        offset += msg::kHeaderSize;
        if (header.length <= 0)
            continue;
        const size_t length = static_cast<size_t>(header.length);
        if (length > size - offset)
            return header.length <= CXMLTcpipSocket::kMaxBodyLength &&
                   length - (size - offset) > tavrin_fuzz::kMaxFeedBytes;
        offset += length;
    }
    return false;
}

bool IsReceiveFailure(uint32_t code) {
    return code == ERR_CONNECTION_CLOSED || code == ERR_RECEIVE || code == ERR_OUT_OF_MEMORY ||
           code == ERR_INVALID_FORMAT;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    (void)ConnectedSocket();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > tavrin_fuzz::kMaxFeedBytes || AnnouncesHugeMissingBody(data, size))
        return -1;
    CXMLTcpipSocket& socket = ConnectedSocket();
    tavrin_fuzz::FeedDescriptor(socket.GetHandle(), data, size);

    // Every message takes at least its header: the stream ends after at most this many.
    const size_t maxMessages = size / msg::kHeaderSize + 1;
    size_t messages = 0;
    while (true) {
        uint32_t service = 0, key = 0, type = 0;
        plat::XmlDocument document;
        try {
            socket.Receive(service, key, type, document, kTimeoutMs);
        } catch (const CException& e) {
            FUZZ_CHECK(IsReceiveFailure(e.Code()));
            FUZZ_CHECK(!document);
            break;
        }
        FUZZ_CHECK(++messages <= maxMessages);
        FUZZ_CHECK(socket.IsConnected());
        tavrin_fuzz::WalkDocument(document);
    }
    return 0;
}
