// XML request/response round trips per second over loopback through CXMLConnection, against
// a raw TCP ping-pong of the same bytes (header + body each way) measured in the same run.
//
// Both talk to the same echo server on 127.0.0.1, which sends every message back as it came.
// The ratio printed at the end is XML round trips per second / raw round trips per second.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Xml.h"
#include "transport/XMLConnection.h"
#include "wire/MessageHeader.h"

namespace {

bool ReadAll(int fd, void* buffer, size_t length) {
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

bool WriteAll(int fd, const void* buffer, size_t length) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Accepts one connection and echoes every framed message until the client leaves.
class EchoServer {
  public:
    EchoServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 1) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~EchoServer() {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }

  private:
    void Serve() {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const int one = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string message;
        while (true) {
            uint8_t header[msg::kHeaderSize];
            if (!ReadAll(fd, header, sizeof header))
                break;
            const msg::MessageHeader h = msg::DecodeHeader(header);
            if (h.type == msg::kTypeQUIT)
                break;
            const size_t length = h.length > 0 ? static_cast<size_t>(h.length) : 0;
            message.assign(reinterpret_cast<const char*>(header), sizeof header);
            message.resize(sizeof header + length);
            if (!ReadAll(fd, message.data() + sizeof header, length))
                break;
            if (!WriteAll(fd, message.data(), message.size()))
                break;
        }
        ::close(fd);
    }

    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
};

// A request document whose serialisation is about `bytes` long.
plat::XmlDocument MakeRequest(size_t bytes) {
    plat::XmlDocument doc = plat::XmlDocument::Create(u"Request");
    doc.Root().SetAttribute(u"type", u"getProoferCapabilities");
    const size_t base = doc.Serialize().size();
    doc.Root().SetText(std::u16string(bytes > base + 20 ? bytes - base - 20 : 1, u'x'));
    return doc;
}

void BM_XmlConnection(benchmark::State& state) {
    const plat::XmlDocument request = MakeRequest(static_cast<size_t>(state.range(0)));
    EchoServer server;
    CXMLConnection connection(msg::kServiceCSDP);
    connection.Connect(u"Bench", u"Bench", u"127.0.0.1", server.Port(), true);
    for (auto _ : state) {
        plat::XmlDocument response = connection.SendAndWait(msg::kTypeXREQ, &request, 10000);
        if (!response) {
            state.SkipWithError("no response");
            break;
        }
        benchmark::DoNotOptimize(response);
    }
    connection.Disconnect();
    state.SetItemsProcessed(state.iterations());
    state.counters["body_bytes"] = static_cast<double>(request.Serialize().size());
}

void BM_RawPingPong(benchmark::State& state) {
    const std::string body = MakeRequest(static_cast<size_t>(state.range(0))).Serialize();
    const auto header = msg::EncodeHeader(
        {msg::kServiceCSDP, 1, msg::kTypeXREQ, static_cast<int32_t>(body.size())});
    const std::string message(reinterpret_cast<const char*>(header.data()), header.size());
    const std::string request = message + body;
    std::string reply(request.size(), '\0');

    EchoServer server;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.Port()));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("cannot connect");
        return;
    }
    for (auto _ : state) {
        if (!WriteAll(fd, request.data(), request.size()) ||
            !ReadAll(fd, reply.data(), reply.size())) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.counters["body_bytes"] = static_cast<double>(body.size());
}

BENCHMARK(BM_XmlConnection)->Arg(256)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_RawPingPong)->Arg(256)->Arg(4096)->Arg(65536)->UseRealTime();

// Console output as usual, and the rate of every run kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                m_rates[run.benchmark_name()] = it->second.value;
        }
    }
    void PrintRatios() const {
        for (const char* size : {"256", "4096", "65536"}) {
            const auto xml = m_rates.find(std::string("BM_XmlConnection/") + size + "/real_time");
            const auto raw = m_rates.find(std::string("BM_RawPingPong/") + size + "/real_time");
            if (xml == m_rates.end() || raw == m_rates.end() || raw->second <= 0)
                continue;
            std::printf("XML/raw round trips per second, %s-byte body: %.0f / %.0f = %.3f\n", size,
                        xml->second, raw->second, xml->second / raw->second);
        }
    }

  private:
    std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
    // Private settings and data folders: the benchmark never reads the machine's settings.
    std::string base = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (!::mkdtemp(base.data()))
        return 1;
    ::setenv("TAVRIN_REGISTRY_ROOT", (base + "/registry").c_str(), 1);
    ::setenv("TAVRIN_DATA_DIR", base.c_str(), 1);
    plat::XmlInitialize();

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();

    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return 0;
}
