// The dispatch of an XML connection: which waiting request a received message reaches (by
// nKey, or by message type on a "USER" connection), what goes to OnReceiveAsync (nKey 0 on
// other connections), and how waiters end when the stream does.
//
// Input: byte 0 picks the service code and the number of waiting requests (0 to 3); then up
// to 16 messages, each a key byte (0: nKey 0; 1 to 3: the nKey of that waiter's request;
// otherwise a key nobody waits for), a type byte (the type of one of the requests, or one
// nobody asked for) and the body, up to the next NUL byte. The peer reads the requests, then
// sends the messages with their true lengths and closes the connection.
//
// Every waiter must end at once: with a message meant for it when one came before the stream
// broke, else with the error that ended the receive thread; every nKey-0 message before that
// point must reach OnReceiveAsync exactly once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "frame/Exception.h"
#include "platform/Kernel.h"
#include "transport/XMLConnection.h"
#include "wire/MessageHeader.h"

namespace {

constexpr size_t kMaxMessages = 16;
constexpr uint32_t kWaitMs = 10000;
constexpr std::array<uint32_t, 3> kServices = {msg::kServiceCSDP, msg::kServiceBRSQ,
                                               msg::kServiceUSER};
// The request types of the waiters, one each, and one type nobody asks for.
constexpr std::array<uint32_t, 3> kRequestTypes = {msg::kTypeXREQ, msg::kTypePCAP, msg::kTypePRFS};
constexpr uint32_t kOtherType = msg::FourCC("XBAD");

class CountingConnection : public CXMLConnection {
  public:
    using CXMLConnection::CXMLConnection;
    ~CountingConnection() override { Disconnect(); }
    size_t Pushes() const { return m_nPushes.load(); }

  protected:
    void OnReceiveAsync(plat::XmlDocument document) override {
        tavrin_fuzz::WalkDocument(document);
        m_nPushes.fetch_add(1);
    }

  private:
    std::atomic<size_t> m_nPushes{0};
};

int Listener(uint16_t* out_port) {
    static const int s_listener = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd, 4) != 0) {
            std::fprintf(stderr, "connection_dispatch: cannot listen on 127.0.0.1\n");
            std::abort();
        }
        return fd;
    }();
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(s_listener, reinterpret_cast<sockaddr*>(&address), &length);
    *out_port = ntohs(address.sin_port);
    return s_listener;
}

bool ReadExact(int fd, void* buffer, size_t length) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        // The fuzzer's timer interrupts system calls now and then.
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(kWaitMs));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled != 1)
            return false;
        const ssize_t n = ::recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

struct Message {
    uint32_t key;
    uint32_t type;
    std::string body;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > tavrin_fuzz::kMaxFeedBytes)
        return -1;
    const uint32_t service = kServices[data[0] % kServices.size()];
    const size_t waiters = (data[0] / kServices.size()) % 4;

    uint16_t port = 0;
    const int listener = Listener(&port);
    CountingConnection connection(service);
    connection.Connect(u"Fuzz", u"Fuzz", u"127.0.0.1", port, true);
    const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(peer >= 0);

    const plat::XmlDocument request = plat::XmlDocument::Create(u"Request");
    std::vector<std::future<std::optional<plat::XmlDocument>>> results;
    std::vector<uint32_t> failures(waiters, 0);
    for (size_t w = 0; w < waiters; ++w) {
        results.push_back(
            std::async(std::launch::async, [&, w]() -> std::optional<plat::XmlDocument> {
                try {
                    return connection.SendAndWait(kRequestTypes[w], &request, kWaitMs);
                } catch (const CException& e) {
                    failures[w] = e.Code();
                    return std::nullopt;
                }
            }));
    }
    // The requests as they arrived: the nKey of each waiter, known by its type.
    std::array<uint32_t, 3> keys{};
    for (size_t n = 0; n < waiters; ++n) {
        uint8_t header[msg::kHeaderSize];
        FUZZ_CHECK(ReadExact(peer, header, sizeof header));
        const msg::MessageHeader h = msg::DecodeHeader(header);
        std::string body(static_cast<size_t>(h.length), '\0');
        FUZZ_CHECK(ReadExact(peer, body.data(), body.size()));
        for (size_t w = 0; w < waiters; ++w) {
            if (kRequestTypes[w] == h.type)
                keys[w] = h.key;
        }
    }

    // The messages, and what each must do.
    std::vector<Message> messages;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    while (rest.size() >= 2 && messages.size() < kMaxMessages) {
        const uint8_t keyByte = static_cast<uint8_t>(rest[0]);
        const uint8_t typeByte = static_cast<uint8_t>(rest[1]);
        rest.remove_prefix(2);
        const size_t end = rest.find('\0');
        Message m;
        m.body = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const uint8_t k = keyByte % 8;
        m.key = k == 0   ? 0
                : k <= 3 ? (k <= waiters ? keys[k - 1] : 0x7FFF0000u + k)
                         : 0xFFFF0000u + k;
        const uint8_t t = typeByte % 4;
        m.type = t < 3 ? kRequestTypes[t] : kOtherType;
        messages.push_back(std::move(m));
    }
    size_t expectedPushes = 0;
    uint32_t endCode = ERR_CONNECTION_CLOSED;
    std::array<std::vector<std::string>, 3> meantFor;  // serialisations each waiter may get
    std::string stream;
    for (const Message& m : messages) {
        const auto header =
            msg::EncodeHeader({service, m.key, m.type, static_cast<int32_t>(m.body.size())});
        stream.append(reinterpret_cast<const char*>(header.data()), header.size());
        stream += m.body;
        if (endCode != ERR_CONNECTION_CLOSED || m.body.empty())
            continue;
        plat::XmlDocument document;
        try {
            document = plat::XmlDocument::Parse(m.body);
        } catch (const plat::XmlParseError&) {
            endCode = ERR_INVALID_FORMAT;  // the receive thread ends here
            continue;
        }
        if (m.key == 0 && service != msg::kServiceUSER) {
            ++expectedPushes;
            continue;
        }
        const uint32_t matchKey = service == msg::kServiceUSER ? m.type : m.key;
        for (size_t w = 0; w < waiters; ++w) {
            const uint32_t waiterKey = service == msg::kServiceUSER ? kRequestTypes[w] : keys[w];
            if (waiterKey == matchKey)
                meantFor[w].push_back(document.Serialize());
        }
    }
    size_t sent = 0;
    while (sent < stream.size()) {
        const ssize_t n = ::send(peer, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the connection ended its side after a broken message
        sent += static_cast<size_t>(n);
    }
    ::close(peer);

    for (size_t w = 0; w < waiters; ++w) {
        FUZZ_CHECK(results[w].wait_for(std::chrono::milliseconds(kWaitMs)) ==
                   std::future_status::ready);
        const std::optional<plat::XmlDocument> response = results[w].get();
        if (meantFor[w].empty()) {
            FUZZ_CHECK(!response);
            FUZZ_CHECK(failures[w] == endCode);
            continue;
        }
        FUZZ_CHECK(response && *response);
        const std::string got = response->Serialize();
        bool found = false;
        for (const std::string& candidate : meantFor[w])
            found = found || candidate == got;
        FUZZ_CHECK(found);
    }
    FUZZ_CHECK(plat::WaitForSingleObject(connection.GetReceiveThread().GetThreadHandle(),
                                         kWaitMs) == plat::WAIT_OBJECT_0);
    FUZZ_CHECK(connection.GetReceiveThread().GetException().Code() == endCode);
    FUZZ_CHECK(connection.Pushes() == expectedPushes);
    return 0;
}
