// A private settings root and data folder for a benchmark program: a fresh temporary folder
// named by TAVRIN_REGISTRY_ROOT and TAVRIN_DATA_DIR while the holder lives, so a benchmark
// never reads or writes the machine's settings. The DOM is set up too.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "common/NetNamespace.h"
#include "platform/Xml.h"

namespace bench {

class PrivateEnvironment {
  public:
    PrivateEnvironment() {
        m_base = (std::filesystem::temp_directory_path() / "tavrin-bench-XXXXXX").string();
        if (!::mkdtemp(m_base.data()))
            throw std::runtime_error("cannot create a temporary folder");
        ::setenv("TAVRIN_REGISTRY_ROOT", (m_base + "/registry").c_str(), 1);
        ::setenv("TAVRIN_DATA_DIR", m_base.c_str(), 1);
        plat::XmlInitialize();
    }
    ~PrivateEnvironment() {
        std::error_code ignored;
        std::filesystem::remove_all(m_base, ignored);
    }
    PrivateEnvironment(const PrivateEnvironment&) = delete;
    PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;

  private:
    std::string m_base;
};

// For a benchmark that runs discovery or simulated controllers: moves the process into a
// private network namespace (before it starts any thread) and lets it open as many files as
// it may. False, with the reason on stderr, when the process cannot be isolated.
inline bool IsolateNetwork() {
    std::string why;
    if (!tavrin_test::EnterPrivateNetwork(&why)) {
        std::fprintf(stderr, "no private network namespace: %s\n", why.c_str());
        return false;
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    return true;
}

// Initialises Google Benchmark with repetitions interleaved at random in front of the command
// line (later flags win). False when the command line holds flags it does not know.
inline bool InitializeInterleaved(int argc, char** argv, int in_nRepetitions) {
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string repetitions = "--benchmark_repetitions=" + std::to_string(in_nRepetitions);
    std::vector<char*> args(argv, argv + argc);
    args.insert(args.begin() + 1, {interleave.data(), repetitions.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace bench
