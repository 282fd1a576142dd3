// The message table (error code -> message template, loaded from "TAVRIN.xml" beside the
// library), the supported languages, and the event message table of failures handed to the
// host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Kernel.h"

// The error-map lock: guards the message table and the supported languages, every message
// formatting and the whole file load. Never taken before the API lock.
plat::CCriticalSection& ErrorMapLock();

// The template of a code (under the error-map lock); false when the table has none.
bool FindMessageTemplate(uint32_t code, std::u16string& out);

// (Re)loads the message table for a language on a "LoadLanguageMap" worker thread; rethrows
// what ended that thread (CException 1000 for a corrupted file, 1033 for one that cannot be
// read).
void LoadErrorMap(const std::u16string& language);
// Loads from an explicit file (the library uses "TAVRIN.xml" beside its own file).
void LoadErrorMapFromFile(const std::u16string& language, const std::u16string& path);

// Copies taken under their locks.
std::vector<std::u16string> GetSupportedLanguages();
std::u16string GetCurrentLanguage();

// Stores the event text of a failure result (replacing an older entry of the same result)
// and takes it out again; both under the API lock.
void StoreEventMessage(uint32_t result, std::u16string text);
bool TakeEventMessage(uint32_t result, std::u16string& out);
