#include "platform/DebugOutput.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>

#include "platform/NoDestructor.h"
#include "platform/Text.h"

namespace plat {

namespace {

using Capture = std::function<void(std::u16string_view)>;

// One opened sink; shared by the writers that are using it while it is replaced.
class CSink {
  public:
    enum class Kind { Discard, Stderr, Syslog, File };

    static std::shared_ptr<CSink> FromEnvironment() {
        const char* sink = std::getenv("TAVRIN_DEBUG_OUTPUT");
        const std::string_view text = sink ? sink : "";
        if (text.empty())
            return std::make_shared<CSink>(Kind::Discard, -1);
        if (text == "stderr")
            return std::make_shared<CSink>(Kind::Stderr, STDERR_FILENO);
        if (text == "syslog") {
            openlog("tavrin", LOG_PID, LOG_USER);
            return std::make_shared<CSink>(Kind::Syslog, -1);
        }
        constexpr std::string_view kFile = "file:";
        const std::string quoted = "TAVRIN_DEBUG_OUTPUT=\"" + std::string(text) + "\"";
        if (text.substr(0, kFile.size()) == kFile && text.size() > kFile.size()) {
            const std::string path(text.substr(kFile.size()));
            const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                return std::make_shared<CSink>(Kind::File, fd);
            TellOnStderr(quoted + ": " + path + " cannot be opened for appending (" +
                         std::strerror(errno) + ")");
        } else {
            TellOnStderr(quoted + " names no debug output (stderr, syslog or file:PATH)");
        }
        return std::make_shared<CSink>(Kind::Discard, -1);
    }

    CSink(Kind kind, int fd) : m_kind(kind), m_fd(fd) {}
    CSink(const CSink&) = delete;
    CSink& operator=(const CSink&) = delete;
    ~CSink() {
        if (m_kind == Kind::File)
            close(m_fd);
    }

    // Writes a record; `line` is its one-line form when it has one.
    void Write(std::string record, const std::string* line = nullptr) const {
        switch (m_kind) {
            case Kind::Discard:
                return;
            case Kind::Syslog:
                syslog(LOG_DEBUG, "%s", OneLine(line ? *line : record).c_str());
                return;
            case Kind::Stderr:
                WriteAll(OneLine(line ? *line : record) + "\n");
                return;
            case Kind::File:
                if (record.empty() || record.back() != '\n')
                    record.push_back('\n');
                WriteAll(record);
                return;
        }
    }

  private:
    // The library's own complaint about the sink, on standard error, once per opening.
    static void TellOnStderr(const std::string& text) {
        const std::string line = "tavrin: " + text + "; the library's debug output is discarded\n";
        [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
    }

    // Leading and trailing line breaks dropped, each inner run of them (with the blanks
    // around it) made one space.
    static std::string OneLine(const std::string& record) {
        const auto isBreak = [](char c) { return c == '\n' || c == '\r'; };
        const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
        std::string out;
        for (size_t i = 0; i < record.size();) {
            if (!isBreak(record[i])) {
                out.push_back(record[i++]);
                continue;
            }
            while (!out.empty() && isBlank(out.back()))
                out.pop_back();
            while (i < record.size() && (isBreak(record[i]) || isBlank(record[i])))
                ++i;
            if (!out.empty() && i < record.size())
                out.push_back(' ');
        }
        return out;
    }

    // One write() per record; the loop only continues a write the system cut short.
    void WriteAll(std::string_view data) const {
        while (!data.empty()) {
            const ssize_t n = write(m_fd, data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
    }

    Kind m_kind;
    int m_fd;
};

struct DebugOutputState {
    // Held shared while a capture runs, so that removing a capture waits for the records
    // already being handed to it.
    std::shared_mutex captureLock;
    Capture capture;
    std::mutex sinkLock;
    std::shared_ptr<CSink> sink;  // opened at first use
};

DebugOutputState& State() {
    static NoDestructor<DebugOutputState> s_state;
    return *s_state;
}

std::shared_ptr<CSink> CurrentSink() {
    DebugOutputState& state = State();
    std::lock_guard<std::mutex> guard(state.sinkLock);
    if (!state.sink)
        state.sink = CSink::FromEnvironment();
    return state.sink;
}

// Hands the record to the capture when one is installed; false otherwise.
template <typename Text>
bool Captured(Text text) {
    DebugOutputState& state = State();
    std::shared_lock<std::shared_mutex> guard(state.captureLock);
    if (!state.capture)
        return false;
    if constexpr (std::is_same_v<Text, std::u16string_view>) {
        state.capture(text);
    } else {
        state.capture(Utf8ToUtf16(text));
    }
    return true;
}

}  // namespace

void OutputDebugString(std::u16string_view text) {
    if (Captured(text))
        return;
    CurrentSink()->Write(Utf16ToUtf8(text));
}

void OutputDebugStringA(std::string_view text) {
    if (Captured(text))
        return;
    CurrentSink()->Write(std::string(text));
}

void OutputDebugRecord(std::u16string_view block, std::u16string_view line) {
    if (Captured(block))
        return;
    const std::string oneLine = Utf16ToUtf8(line);
    CurrentSink()->Write(Utf16ToUtf8(block), &oneLine);
}

void SetDebugOutputCapture(std::function<void(std::u16string_view)> capture) {
    DebugOutputState& state = State();
    std::unique_lock<std::shared_mutex> guard(state.captureLock);
    state.capture.swap(capture);
    guard.unlock();
    // The previous capture is destroyed here, outside the lock.
}

void ReopenDebugOutputForTesting() {
    std::shared_ptr<CSink> sink = CSink::FromEnvironment();
    DebugOutputState& state = State();
    std::lock_guard<std::mutex> guard(state.sinkLock);
    state.sink.swap(sink);
}

}  // namespace plat
