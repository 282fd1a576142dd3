// The tool's option values, read from their texts. Each reader throws CUsageError saying in
// words what is allowed ("--kind must be one of: discovered, phantom, all").
#pragma once

#include <string>

#include "Records.h"
#include "tavrin/tavrin.h"

namespace cli {

int ReadApiVersion(const std::string& text);  // 2 to 10
int ReadLogLevel(const std::string& text);    // TAVRIN_LOG_LEVEL_...
double ReadTimeout(const std::string& text);  // seconds, 0 or more
ListKind ReadListKind(const std::string& text);
TAVRIN_GUID ReadProofGuid(const std::string& text);
// A proofer name as the library takes it; `what` names the argument in the message.
std::string ReadProoferName(const std::string& text, const std::string& what = "NAME");

}  // namespace cli
