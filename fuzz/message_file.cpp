// The message file loader: the input is the message file. It is loaded for one of three
// languages (chosen by the input's length), then every message its entries define is
// formatted with parameters, as a failure's text is.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "api/MessageApi.h"
#include "frame/ErrorCodes.h"
#include "frame/ErrorMap.h"
#include "frame/Exception.h"
#include "platform/Kernel.h"
#include "platform/Text.h"

namespace {

// Read back through /proc, so the loader opens a path as it does for the real file.
int MessageFile() {
    static const int s_fd = [] {
        const int fd = ::memfd_create("TAVRIN.xml", MFD_CLOEXEC);
        if (fd < 0) {
            std::perror("message_file: memfd_create");
            std::abort();
        }
        return fd;
    }();
    return s_fd;
}

std::u16string MessageFilePath() {
    return plat::Utf8ToUtf16("/proc/self/fd/" + std::to_string(MessageFile()));
}

void WriteMessageFile(const uint8_t* data, size_t size) {
    const int fd = MessageFile();
    FUZZ_CHECK(::ftruncate(fd, 0) == 0);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(written));
        FUZZ_CHECK(n > 0);
        written += static_cast<size_t>(n);
    }
}

// The codes the file's entries define (errorcode minus errorcodebase), at most kMaxCodes.
constexpr size_t kMaxCodes = 64;

std::vector<uint32_t> DefinedCodes(const uint8_t* data, size_t size) {
    std::vector<uint32_t> codes;
    try {
        const plat::XmlDocument document = plat::XmlDocument::Parse(data, size);
        const plat::XmlElement root = document.Root();
        const auto base = plat::ParseInt(root.AttributeOr(u"errorcodebase", u"0"));
        for (const auto& entry : root.Children(u"ErrorMessage")) {
            const auto code = plat::ParseUInt(entry.AttributeOr(u"errorcode", u""));
            if (code && base && codes.size() < kMaxCodes)
                codes.push_back(static_cast<uint32_t>(*code - static_cast<uint64_t>(*base)));
        }
    } catch (const plat::XmlParseError&) {
    }
    return codes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavrin_fuzz::InitializeEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char16_t* const kLanguages[] = {u"en-US", u"de-DE", u"en"};
    const std::u16string language = kLanguages[size % 3];
    WriteMessageFile(data, size);
    bool loaded = false;
    try {
        LoadErrorMapFromFile(language, MessageFilePath());
        loaded = true;
    } catch (const CException& e) {
        // A corrupted file, or one that does not parse.
        FUZZ_CHECK(e.Code() == ERR_GENERAL || e.Code() == ERR_COM_ERROR);
    }
    // The load ran on its own thread, which has returned but may still be releasing its
    // per-thread state (libxml2's among it): joined here, so the leak check of this input
    // never sees that state half released.
    plat::JoinLibraryThreads(5000);

    for (const std::u16string& name : GetSupportedLanguages())
        (void)name;
    for (const uint32_t code : DefinedCodes(data, size)) {
        std::u16string text;
        // Every entry of a file that loaded is in the table.
        FUZZ_CHECK(FindMessageTemplate(code, text) || !loaded);
        CException failure(code, "fuzz.cpp", "Fuzz", 1);
        failure.SetParam(0, u"zero").SetParam(1, u"{1}").SetParam(2, u"");
        (void)failure.GetMessage();
    }
    return 0;
}
