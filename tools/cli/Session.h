// One use of the library by the tool: the options every command shares, applied in the
// order the library wants them (logging and API version before TAVRIN_Initialize, the
// language after it), and TAVRIN_Shutdown at the end.
#pragma once

#include <optional>
#include <string>

#include "tavrin/tavrin.h"

namespace cli {

struct SessionOptions {
    int apiVersion = 10;          // 2 to 10
    std::string language;         // empty: the library's default
    std::optional<int> logLevel;  // TAVRIN_LOG_LEVEL_...; none: no logging callback
};

// The GUID of API protocol version 2 to 10.
TAVRIN_GUID ProtocolVersionGuid(int apiVersion);

// Selects API protocol version 2 to 10 (before TAVRIN_Initialize); returns it.
int SelectProtocolVersion(int apiVersion);

// The logging flags that produce the lines up to a level (trace adds verbose detail and the
// entry and exit of every export).
uint32_t LoggingFlagsFor(int level);

// Installs a logging callback that prints each line with its level on standard error,
// and removes it again.
class CLoggingScope {
  public:
    explicit CLoggingScope(std::optional<int> level);
    ~CLoggingScope();
    CLoggingScope(const CLoggingScope&) = delete;
    CLoggingScope& operator=(const CLoggingScope&) = delete;

  private:
    bool m_installed = false;
};

// TAVRIN_Initialize, and TAVRIN_Shutdown when it succeeded.
class CLibraryScope {
  public:
    CLibraryScope();
    ~CLibraryScope();
    CLibraryScope(const CLibraryScope&) = delete;
    CLibraryScope& operator=(const CLibraryScope&) = delete;
};

class CSession {
  public:
    // Throws CTavrinFailure when the library refuses an option or fails to start.
    explicit CSession(const SessionOptions& options);

    int ApiVersion() const { return m_apiVersion; }

    // False once a session chose a language other than English for the library's messages.
    static bool MessagesInEnglish();

  private:
    CLoggingScope m_logging;
    int m_apiVersion;
    CLibraryScope m_library;
};

}  // namespace cli
