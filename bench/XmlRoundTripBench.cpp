// XML request/response round trips per second over loopback through CXMLConnection, against
// a raw TCP ping-pong of the same bytes (header + body each way) measured in the same run.
//
// Both talk to the proofer simulator, in-process: its controller's CSD service in mirror
// mode sends every message back as it came. The simulator answers discovery, so the program
// moves into a private network namespace of its own first (as the tests do).
//
// Runs are repeated and interleaved at random (defaults below, overridable on the command
// line); time is real time, and the CPU column is the CPU time of every thread of the
// process (the library's receive thread and the simulator's included). At the end it prints,
// from the medians of the repetitions, XML round trips per second / raw round trips per
// second, and the process CPU per XML round trip / per raw round trip.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SimConfig.h"
#include "Simulator.h"
#include "common/NetNamespace.h"
#include "platform/Xml.h"
#include "transport/XMLConnection.h"
#include "wire/MessageHeader.h"

namespace {

constexpr const char* kLab = R"(<Simulator>
  <Controller name="Bench" address="127.0.0.1" csdPort="auto" announce="false"/>
</Simulator>)";

// The mirroring CSD port of the simulator that main starts.
int g_mirrorPort = 0;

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
    CXMLConnection connection(msg::kServiceCSDP);
    connection.Connect(u"Bench", u"Bench", u"127.0.0.1", g_mirrorPort, true);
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

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(g_mirrorPort));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("cannot connect");
        if (fd >= 0)
            ::close(fd);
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
    // A client says goodbye before it leaves.
    const auto quit = msg::EncodeHeader({msg::kServiceCSDP, msg::kCloseKeyCOOK, msg::kTypeQUIT, 0});
    (void)WriteAll(fd, quit.data(), quit.size());
    ::close(fd);
    state.SetItemsProcessed(state.iterations());
    state.counters["body_bytes"] = static_cast<double>(body.size());
}

BENCHMARK(BM_XmlConnection)
    ->Arg(256)
    ->Arg(4096)
    ->Arg(65536)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_RawPingPong)->Arg(256)->Arg(4096)->Arg(65536)->MeasureProcessCPUTime()->UseRealTime();

// Console output as usual; the rate and the CPU per round trip of every repetition kept for
// the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            Samples& samples = m_samples[run.run_name.function_name + "/" + run.run_name.args];
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end())
                samples.rates.push_back(rate->second.value);
            samples.cpu.push_back(run.GetAdjustedCPUTime());
        }
    }
    void PrintRatios() const {
        for (const char* size : {"256", "4096", "65536"}) {
            const auto xml = m_samples.find(std::string("BM_XmlConnection/") + size);
            const auto raw = m_samples.find(std::string("BM_RawPingPong/") + size);
            if (xml == m_samples.end() || raw == m_samples.end())
                continue;
            const double xmlRate = Median(xml->second.rates);
            const double rawRate = Median(raw->second.rates);
            const double xmlCpu = Median(xml->second.cpu);
            const double rawCpu = Median(raw->second.cpu);
            if (rawRate <= 0 || rawCpu <= 0)
                continue;
            std::printf(
                "%s-byte body: XML/raw round trips per second %.0f / %.0f = %.3f; "
                "process CPU per round trip XML/raw = %.3f (medians of %zu and %zu runs)\n",
                size, xmlRate, rawRate, xmlRate / rawRate, xmlCpu / rawCpu,
                xml->second.rates.size(), raw->second.rates.size());
        }
    }

  private:
    struct Samples {
        std::vector<double> rates;
        std::vector<double> cpu;
    };
    static double Median(std::vector<double> values) {
        if (values.empty())
            return 0;
        std::sort(values.begin(), values.end());
        const size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }
    std::map<std::string, Samples> m_samples;
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts.
    std::string why;
    if (!tavrin_test::EnterPrivateNetwork(&why)) {
        std::fprintf(stderr,
                     "XmlRoundTripBench: no private network namespace (%s); the simulator it "
                     "runs answers discovery and must not reach a real network\n",
                     why.c_str());
        return 1;
    }
    // Private settings and data folders: the benchmark never reads the machine's settings.
    std::string base = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
    if (!::mkdtemp(base.data()))
        return 1;
    ::setenv("TAVRIN_REGISTRY_ROOT", (base + "/registry").c_str(), 1);
    ::setenv("TAVRIN_DATA_DIR", base.c_str(), 1);
    plat::XmlInitialize();

    int rc = 0;
    {
        sim::Simulator simulator(sim::ParseConfigText(kLab));
        simulator.Start();
        simulator.SetMirror({"Bench", "", false}, true);
        g_mirrorPort = simulator.CsdPort("Bench");

        // Repetitions interleaved at random unless the command line says otherwise (later
        // flags win).
        std::vector<char*> args(argv, argv + argc);
        char interleave[] = "--benchmark_enable_random_interleaving=true";
        char repetitions[] = "--benchmark_repetitions=5";
        args.insert(args.begin() + 1, {interleave, repetitions});
        int count = static_cast<int>(args.size());
        benchmark::Initialize(&count, args.data());
        if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
            rc = 1;
        } else {
            RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            reporter.PrintRatios();
        }
        benchmark::Shutdown();
        simulator.Stop();
    }

    std::error_code ec;
    std::filesystem::remove_all(base, ec);
    return rc;
}
