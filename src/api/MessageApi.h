// The message and language exports' loads of the message table.
#pragma once

#include <string>

// (Re)loads the message table for a language from "TAVRIN.xml" beside the library file, on a
// "LoadLanguageMap" worker thread (LoadLanguageMapThread, frame/ErrorMap.h); rethrows what
// ended that thread (CException 1000 for a corrupted file, 1033 for one that cannot be read
// or parsed).
void LoadErrorMap(const std::u16string& language);
// The same from an explicit file.
void LoadErrorMapFromFile(const std::u16string& language, const std::u16string& path);
