// The message table (error code -> message template, loaded from "TAVRIN.xml"), the
// supported languages, the current language and the event message table of failures handed
// to the host. The loads run on a worker thread of their own (LoadErrorMap,
// api/MessageApi.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Kernel.h"

// The error-map lock: guards the message table and the supported languages, every message
// formatting and the replacement of the tables by a load. No library lock is taken and the
// host is never called while it is held.
plat::CCriticalSection& ErrorMapLock();

// The template of a code (under the error-map lock); false when the table has none.
bool FindMessageTemplate(uint32_t code, std::u16string& out);

// The body of the "LoadLanguageMap" thread: (re)loads the message table for a language from
// `path`, or, when `path` is empty, from the first "TAVRIN.xml" found beside the library file
// or in the installation's data folder (<datadir>/tavrin). Throws CException 1000 for a
// corrupted file, a COM error for one that cannot be read or parsed. Templates come from the
// language's "Message" or else from the "en" one. A file without any "ErrorMessage" leaves the
// tables as they were; a corrupted one leaves the entries read before the fault. When neither
// place has the file, logs one Warning naming both and takes the built-in English texts
// (generated from data/TAVRIN.xml; their one language is "en").
void LoadLanguageMapThread(const std::u16string& language, const std::u16string& path);
// Test hook: the loads read this file instead of the one beside the library (empty: the one
// beside the library again).
void SetMessageFilePathForTesting(std::u16string path);

// Copies taken under their locks: the languages of the message file in order of first
// appearance (error-map lock), and the current language s_Language, "en-US" until
// TAVRIN_SetLanguage changes it (API lock).
std::vector<std::u16string> GetSupportedLanguages();
std::u16string GetCurrentLanguage();
void SetCurrentLanguage(std::u16string language);

// Stores the event text of a failure result and takes it out again (once); both under the API
// lock. The table keeps one entry per 15-bit event number: a newer failure with the same event
// number replaces the older one, so it never holds more than 32768 entries.
void StoreEventMessage(uint32_t result, std::u16string text);
bool TakeEventMessage(uint32_t result, std::u16string& out);
// Drops every stored event text (TAVRIN_Shutdown); the event counter goes on.
void ClearEventMessages();
