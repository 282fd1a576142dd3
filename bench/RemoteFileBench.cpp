// An image file sent to a phantom proofer against the loopback ceiling, in the same run: a
// file (written once, 256 MiB by default, --file_mib=1024 for a 1 GiB file)
// sent by a remote job (TAVRIN_SendImageFile: "XFIL" with the file, answered once the
// controller took it) to the in-process simulator's CSD service, and the same number of
// bytes sent over a loopback TCP connection from memory to a reader that drops them.
//
// An iteration's time is the transfer alone (manual time): from the call to its return for
// the file (the controller read the whole file block and answered), from the first byte sent
// to the last one read for the ceiling. The job's request and completion are outside it. CPU
// is the CPU time of every thread of the process, the simulator's included. At the end the
// program prints bytes per second, file to the simulator / loopback ceiling, from the means
// of the repetitions.
//
// The simulator answers discovery, so the program moves into a private network namespace of
// its own first.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchEnvironment.h"
#include "BenchRatio.h"
#include "SimConfig.h"
#include "Simulator.h"
#include "jobs/JobQueuing.h"
#include "monitors/ProoferMonitor.h"
#include "platform/Guid.h"
#include "platform/Text.h"

namespace {

constexpr const char* kLab = R"(<Simulator>
  <Controller name="Bench" address="127.0.0.1" csdPort="auto" announce="false">
    <Phantom name="Bench/Remote" family="Tollmere" product="R">
      <MediaConfigurations>
        <MediaConfiguration guid="{00000000-0000-0000-0000-000000000001}" friendlyName="Gloss"
            ink="Inks" media="Gloss" screening="Contone" isCalibrated="true" isCertified="false"
            resWidth="720" resHeight="720" resUnits="dpi" resFastScanIsWidth="true"/>
      </MediaConfigurations>
    </Phantom>
  </Controller>
</Simulator>)";
constexpr plat::GUID kMedia = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr size_t kPiece = size_t{1} << 20;

uint64_t g_nFileBytes = uint64_t{256} << 20;
std::string g_sFile;
sim::Simulator* g_pSimulator = nullptr;
CProoferMonitor* g_pMonitor = nullptr;

double Seconds(std::chrono::steady_clock::time_point in_start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - in_start).count();
}

void BM_FileToSimulator(benchmark::State& state) {
    CProofRequest request;
    request.ProoferName = g_pMonitor->GetName();
    request.DFEName = u"Bench";
    request.ProofSettings.Copies = 1;
    request.ProofSettings.ScaleFactorWidth = request.ProofSettings.ScaleFactorHeight = 1.0;
    request.ProofSettings.ImageWidthPixels = 4096;
    request.ProofSettings.ImageHeightPixels = 4096;
    request.ProofSettings.BitsPerSample = 8;
    request.ColorSettings.MediaConfigGuid = kMedia;
    request.ImpositionSettings.Workstyle = TavrinWorkstyle::None;
    const std::u16string path = plat::Utf8ToUtf16(g_sFile);
    for (auto _ : state) {
        CJobQueuingRef job = g_pMonitor->CreateJobQueuing(request);
        job->StartQueuing();
        const auto start = std::chrono::steady_clock::now();
        job->SendImageFile(path);
        state.SetIterationTime(Seconds(start));
        job->CheckComplete();
        if (job->StopQueuingAndGetError().Code() != 0)
            state.SkipWithError("the proof failed");
        job.reset();
        const std::vector<sim::RemoteProof> proofs = g_pSimulator->Remote().Proofs();
        if (proofs.size() != 1 || !proofs[0].complete || proofs[0].sizes.at(0) != g_nFileBytes)
            state.SkipWithError("the simulator did not take the file");
        g_pSimulator->Remote().Clear();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_nFileBytes));
}

// A listening loopback socket and one accepted connection: the ceiling's two ends.
struct LoopbackPair {
    LoopbackPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            std::abort();
        sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sender < 0 || ::connect(sender, reinterpret_cast<sockaddr*>(&address), size) != 0)
            std::abort();
        receiver = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
        if (receiver < 0)
            std::abort();
    }
    ~LoopbackPair() {
        ::close(sender);
        ::close(receiver);
    }
    int sender = -1;
    int receiver = -1;
};

void BM_LoopbackCeiling(benchmark::State& state) {
    const LoopbackPair pair;
    const std::vector<char> out(kPiece, 'x');
    std::vector<char> in(kPiece);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::thread reader([&] {
            uint64_t left = g_nFileBytes;
            while (left > 0) {
                const ssize_t n = ::recv(pair.receiver, in.data(), in.size(), 0);
                if (n <= 0)
                    std::abort();
                left -= static_cast<uint64_t>(n);
            }
        });
        for (uint64_t left = g_nFileBytes; left > 0;) {
            const ssize_t n =
                ::send(pair.sender, out.data(), std::min<uint64_t>(left, out.size()), MSG_NOSIGNAL);
            if (n <= 0)
                std::abort();
            left -= static_cast<uint64_t>(n);
        }
        reader.join();
        state.SetIterationTime(Seconds(start));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_nFileBytes));
}

BENCHMARK(BM_FileToSimulator)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_LoopbackCeiling)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MeasureProcessCPUTime();

void Changed(void*, const std::u16string&) {}
int g_nChangedArg = 0;  // the monitor wants an argument for its callback

// A file of the size asked for in the private folder, written once (so it is in the page
// cache, as a file the host just wrote is); its path.
std::string MakeFile() {
    const char* folder = std::getenv("TAVRIN_DATA_DIR");
    std::string path = std::string(folder ? folder : "/tmp") + "/image-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        std::abort();
    std::vector<char> piece(kPiece);
    for (size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<char>(i * 131 + (i >> 12));
    for (uint64_t left = g_nFileBytes; left > 0;) {
        const ssize_t n = ::write(fd, piece.data(), std::min<uint64_t>(left, piece.size()));
        if (n <= 0)
            std::abort();
        left -= static_cast<uint64_t>(n);
    }
    ::close(fd);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts.
    if (!bench::IsolateNetwork())
        return 1;
    // --file_mib=N is this program's own; the rest goes to the benchmark library.
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--file_mib=", 11) == 0)
            g_nFileBytes = std::strtoull(argv[i] + 11, nullptr, 10) << 20;
        else
            args.push_back(argv[i]);
    }
    if (g_nFileBytes == 0 || g_nFileBytes > 0xFFFFFFFFull) {
        std::fprintf(stderr, "--file_mib: 1 to 4095\n");
        return 1;
    }
    const bench::PrivateEnvironment environment;
    g_sFile = MakeFile();

    sim::Simulator simulator(sim::ParseConfigText(kLab));
    simulator.Start();
    g_pSimulator = &simulator;
    ProoferAddress address;
    address.sController = u"Bench";
    address.sProoferPart = u"Remote";
    address.sHost = u"127.0.0.1";
    address.nIndex = -1;
    address.nDfePort = simulator.CsdPort("Bench");
    address.bRemote = true;
    CProoferMonitorRef monitor =
        CProoferMonitor::CreateProoferMonitor(address, &Changed, &g_nChangedArg);
    g_pMonitor = monitor.get();

    const int rc =
        bench::RunWithRatios(static_cast<int>(args.size()), args.data(), 5,
                             {{"image file to the simulator / loopback ceiling (bytes per second)",
                               "BM_FileToSimulator/process_time/manual_time",
                               "BM_LoopbackCeiling/process_time/manual_time", "bytes_per_second"}});
    monitor.reset();
    simulator.Stop();
    ::unlink(g_sFile.c_str());
    return rc;
}
