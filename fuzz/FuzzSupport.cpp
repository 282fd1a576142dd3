/*
 * Gives the fuzz targets a throw-away process environment and the helpers that feed and check the
 * code under test. InitializeEnvironment must run before DataDirectory, which returns an empty
 * path until then. Failures end in abort by two routes: Require for a system call the harness
 * itself needs, Fail for a broken property, reached through FUZZ_CHECK. The log callback and the
 * debug capture share one atomic counter, since they may run on any thread.
 */
#include "FuzzSupport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "frame/Logging.h"
#include "platform/DebugOutput.h"

namespace tavrin_fuzz {

namespace {

std::string s_root;
std::string s_dataDirectory;

void RemoveRoot() {
    // The error_code overload reports a failed removal without throwing, because an exception
    // leaving an atexit handler would terminate the process.
    std::error_code ignored;
    std::filesystem::remove_all(s_root, ignored);
}

// Lines and records come from any thread; counting their length reads each one in full.
std::atomic<size_t> s_loggedUnits{0};

void TAVRIN_CALL DropLine(void*, int32_t, const char16_t* text) {
    size_t n = 0;
    while (text != nullptr && text[n] != 0)
        ++n;
    s_loggedUnits.fetch_add(n, std::memory_order_relaxed);
}

// Prints errno, so the condition has to come straight from the call that failed, with nothing in
// between that could overwrite it.
void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz environment: %s: %s\n", what, std::strerror(errno));
        std::abort();
    }
}

}  // namespace

void InitializeEnvironment() {
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        // The settings store flushes every write: memory-backed storage keeps that cheap.
        const char* tmp = std::getenv("TMPDIR");
        std::string base = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
        // Shared memory is tried only when TMPDIR is unset. A TMPDIR that is set but empty gives
        // /tmp.
        if (tmp == nullptr && ::access("/dev/shm", W_OK | X_OK) == 0)
            base = "/dev/shm";
        std::string pattern = base + "/tavrin-fuzz-XXXXXX";
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        Require(::mkdtemp(pattern.data()) != nullptr, "cannot create a temporary folder");
        s_root = pattern;
        // Registered after s_root was constructed, so at exit the handler runs before that string
        // is destroyed.
        std::atexit(RemoveRoot);
        s_dataDirectory = s_root + "/data";
        const std::string registry = s_root + "/registry";
        std::filesystem::create_directories(s_dataDirectory);
        std::filesystem::create_directories(registry);
        ::setenv("TAVRIN_REGISTRY_ROOT", registry.c_str(), 1);
        ::setenv("TAVRIN_DATA_DIR", s_dataDirectory.c_str(), 1);
        ::unsetenv("TAVRIN_DEBUG_OUTPUT");

        plat::XmlInitialize();
        plat::SetDebugOutputCapture([](std::u16string_view text) {
            s_loggedUnits.fetch_add(text.size(), std::memory_order_relaxed);
        });
        SetLoggingCallbackPair(&DropLine, nullptr);
        SetLoggingFlags(LOG_FLAG_ERROR | LOG_FLAG_WARNING | LOG_FLAG_INFO | LOG_FLAG_DEBUG |
                        LOG_FLAG_VERBOSE | LOG_FLAG_API_TRACE | LOG_FLAG_TRACE_ALL);
    });
}

const std::string& DataDirectory() {
    return s_dataDirectory;
}

void Fail(const char* file, int line, const char* what) {
    std::fprintf(stderr, "%s(%d): property broken: %s\n", file, line, what);
    std::abort();
}

std::vector<char16_t> WidenBytes(const uint8_t* data, size_t size) {
    return std::vector<char16_t>(data, data + size);
}

std::vector<char16_t> PairsToUnits(const uint8_t* data, size_t size) {
    std::vector<char16_t> units(size / 2);
    // The low byte comes first: bytes 3D D8 give the unit D83D. Five input bytes give two units.
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return units;
}

namespace {

constexpr int kMaxWalkDepth = 64;

void WalkElement(const plat::XmlElement& element, int depth) {
    FUZZ_CHECK(static_cast<bool>(element));
    (void)element.Name();
    for (const auto& [name, value] : element.Attributes()) {
        FUZZ_CHECK(element.HasAttribute(name));
        const auto read = element.Attribute(name);
        FUZZ_CHECK(read.has_value());
        (void)value;
    }
    if (depth == 0)
        (void)element.Text();
    // The root has depth 0, so elements down to depth 64 are visited and their children are not.
    // This bounds the recursion on deeply nested input.
    if (depth >= kMaxWalkDepth)
        return;
    for (const auto& child : element.Children()) {
        FUZZ_CHECK(child.Parent().node() == element.node());
        WalkElement(child, depth + 1);
    }
}

}  // namespace

void WalkDocument(const plat::XmlDocument& document) {
    if (!document)
        return;
    const plat::XmlElement root = document.Root();
    if (!root)
        return;
    WalkElement(root, 0);
    (void)root.Xml();
    const std::string text = document.Serialize();
    try {
        const plat::XmlDocument again = plat::XmlDocument::Parse(text);
        FUZZ_CHECK(static_cast<bool>(again));
        FUZZ_CHECK(again.Root().Name() == root.Name());
    } catch (const plat::XmlParseError& e) {
        std::fprintf(stderr, "serialised document does not parse: %s\n", e.what());
        // A negated string literal is false, so this check fails every time and reports its text.
        FUZZ_CHECK(!"the serialisation of a parsed document parses");
    }
}

void FeedDescriptor(int fd, const uint8_t* data, size_t size) {
    FUZZ_CHECK(size <= kMaxFeedBytes);
    int pair[2];
    Require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "socketpair");
    // Everything is written before the reader runs: the buffer must hold the whole input.
    const int buffer = 4 * static_cast<int>(kMaxFeedBytes);
    (void)::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    size_t written = 0;
    while (written < size) {
        // Nothing reads the other end yet, so a blocking send on a full buffer would hang;
        // MSG_DONTWAIT makes it fail in Require instead.
        const ssize_t n = ::send(pair[1], data + written, size - written, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        Require(n > 0, "the socket pair does not take the whole input");
        written += static_cast<size_t>(n);
    }
    ::close(pair[1]);
    // The writing end is already closed, so the reader meets the end of the stream after the last
    // byte. dup3 closes whatever fd referred to and keeps the number; it fails if both descriptors
    // are equal.
    Require(::dup3(pair[0], fd, O_CLOEXEC) == fd, "dup3");
    ::close(pair[0]);
}

}  // namespace tavrin_fuzz
