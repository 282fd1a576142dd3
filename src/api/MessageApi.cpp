// The message and language exports and the loads of the message table behind them.
#include "api/MessageApi.h"

#include <algorithm>
#include <vector>

#include "api/TAVRINDll.h"
#include "frame/ErrorMap.h"
#include "frame/HandedOutBlocks.h"
#include "platform/NoDestructor.h"
#include "platform/Text.h"
#include "support/WorkerThread.h"

namespace {

// Serves the host's message and language calls and runs the loads of the message table on a worker
// thread. A load request travels by pointer to that thread, and the caller blocks until it ends,
// so a failure in the thread surfaces in the calling export. Message texts are taken out of the
// event table once, while language lists stay recorded in a shared holder until the host releases
// them.
struct CLoadRequest {
    std::u16string language;
    std::u16string path;  // empty: the message file beside the library
};

// Runs on the "LoadLanguageMap" thread.
uint32_t LoadLanguageMapEntry(void* parameter) {
    const auto& request = *static_cast<const CLoadRequest*>(parameter);
    LoadLanguageMapThread(request.language, request.path);
    return 0;
}

void RunLoad(const CLoadRequest& request) {
    // The thread gets only the address of the request, often a temporary of the caller. Waiting
    // for its exit before returning keeps that address valid; the const_cast only fits the void*
    // parameter, as the entry function reads the request as const.
    CWorkerThread thread;
    thread.Start(u"LoadLanguageMap", &LoadLanguageMapEntry, const_cast<CLoadRequest*>(&request),
                 true);
    thread.WaitForThreadExit();
    // Code 0 means the thread ended without an exception; any other code is rethrown here, on the
    // caller's thread.
    if (thread.GetException().Code() != 0)
        thread.ThrowWhenNotRunning();
}

// The language lists handed out and not yet released.
CHandedOutBlocks& LanguageLists() {
    static plat::NoDestructor<CHandedOutBlocks> s_lists;
    return *s_lists;
}

// Serialises TAVRIN_SetLanguage (taken before any other library lock).
plat::CCriticalSection& SetLanguageLock() {
    static plat::NoDestructor<plat::CCriticalSection> s_lock;
    return *s_lock;
}

}  // namespace

void LoadErrorMap(const std::u16string& language) {
    FUNCTION_TRACE();
    RunLoad(CLoadRequest{language, {}});
}

void LoadErrorMapFromFile(const std::u16string& language, const std::u16string& path) {
    FUNCTION_TRACE();
    RunLoad(CLoadRequest{language, path});
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetErrorMessage(TAVRIN_RESULT in_nResult,
                                                            char16_t* out_sBuffer,
                                                            uint32_t in_nBufferSize) {
    const auto body = [&] {
        TAVRIN_CHECK_ARG(out_sBuffer != nullptr, u"NULL out_sBuffer");
        TAVRIN_CHECK_ARG(in_nBufferSize != 0, u"Zero length buffer");
        std::u16string text;
        // Taking the text removes it, so a second call for the same result gets the fallback text,
        // still with a success result.
        if (!TakeEventMessage(in_nResult, text)) {
            plat::WLine l;
            l << u"No message found for nResult=0x" << plat::HexPad{in_nResult, 8, false};
            text = l.take();
        }
        // Longer texts are cut without an error: 25 units into a buffer of 10 copy 9 and end at
        // index 9. The zero-size check above keeps the subtraction from wrapping.
        const size_t n = std::min<size_t>(text.size(), in_nBufferSize - 1);
        std::copy_n(text.data(), n, out_sBuffer);
        out_sBuffer[n] = u'\0';
        out_sBuffer[in_nBufferSize - 1] = u'\0';
    };
    return TAVRIN_EXPORT_FRAME(body);
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_GetLanguageList(LanguageList** out_ppLanguageList) {
    const auto body = [&] {
        TAVRIN_CHECK_ARG(out_ppLanguageList != nullptr, u"NULL LanguageList");
        const std::vector<std::u16string> languages = GetSupportedLanguages();
        // An empty list is a failure, and the host's pointer is then left unwritten.
        if (languages.empty()) {
            throw TAVRIN_EXCEPTION(ERR_GENERAL).SetParam(0, u"No supported languages");
        }
        LanguageList* list = MakeTextListBlock(
            LanguageLists(), languages, &LanguageList::nLanguages, &LanguageList::ppLanguages);
        *out_ppLanguageList = list;
    };
    return TAVRIN_EXPORT_FRAME(body);
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_ReleaseLanguageList(LanguageList* in_pLanguageList) {
    EnsureLibraryLoaded();
    API_TRACE();
    (void)LanguageLists().Release(in_pLanguageList);
    return TAVRIN_SUCCESS;
}

TAVRIN_API TAVRIN_RESULT TAVRIN_CALL TAVRIN_SetLanguage(const char16_t* in_sLanguage) {
    const auto body = [&] {
        // Checked first because a string cannot be built from a null pointer.
        if (in_sLanguage == nullptr) {
            throw TAVRIN_EXCEPTION(ERR_UNSUPPORTED_LANGUAGE).SetParam(0, u"NULL");
        }
        const std::u16string language(in_sLanguage);
        // One change at a time; the table is loaded first and the language is taken only
        // when the load succeeded. The API lock is not held across the load.
        plat::CAutoLock setLock(SetLanguageLock());
        const std::vector<std::u16string> languages = GetSupportedLanguages();
        // The match is exact, so a different letter case is refused before any load starts.
        if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
            throw TAVRIN_EXCEPTION(ERR_UNSUPPORTED_LANGUAGE).SetParam(0, language);
        }
        LoadErrorMap(language);
        SetCurrentLanguage(language);
    };
    return TAVRIN_EXPORT_FRAME(body);
}
