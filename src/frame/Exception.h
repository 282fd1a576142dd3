// CException: the one exception type of the library's own modules.
//
// It carries an error code (TavrinErrorCode, or a controller's own number), the function,
// source file and line that raised it, and numbered text parameters for the placeholders of
// the code's message template. The message is formatted once, on first request, from the
// message table (ErrorMap) and kept. Thrown by value, caught by reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "frame/ErrorCodes.h"
#include "platform/Errors.h"
#include "platform/SourceLocation.h"

class CException {
  public:
    CException() = default;  // empty: code 0, empty texts
    CException(uint32_t code, std::string_view file, std::string_view function, int line)
        : m_function(function), m_file(file), m_line(line), m_code(code) {}
    // Copies take the formatted message under the lock GetMessage writes it under, so a
    // recorded exception may be copied while another thread reads its message.
    CException(const CException& other);
    CException& operator=(const CException& other);

    uint32_t Code() const { return m_code; }
    std::string_view Function() const { return m_function; }
    std::string_view File() const { return m_file; }
    int Line() const { return m_line; }

    // Sets parameter `index` (replacing an earlier value); returns *this for chaining.
    CException& SetParam(int index, std::u16string_view text);
    CException& SetParam(int index, std::string_view text);
    CException& SetParam(int index, const char16_t* text) {
        return SetParam(index, std::u16string_view(text ? text : u""));
    }
    CException& SetParam(int index, const char* text) {
        return SetParam(index, std::string_view(text ? text : ""));
    }
    CException& SetParam(int index, const std::u16string& text) {
        return SetParam(index, std::u16string_view(text));
    }
    CException& SetParam(int index, const std::string& text) {
        return SetParam(index, std::string_view(text));
    }
    const std::map<int, std::u16string>& Params() const { return m_params; }
    // Gives the exception its message as it is (a peer's own error text), so the message
    // table is not consulted for it. An empty text leaves the table's message in force.
    CException& SetMessage(std::u16string_view text);

    // The formatted message: the code's template with its placeholders filled; "Succeeded"
    // for code 0 without a template, "Failed: " and the parameters for 1000 without one,
    // "Unknown error code" for any other code without one.
    std::u16string GetMessage() const;

  private:
    std::string_view m_function;
    std::string_view m_file;
    int m_line = 0;
    uint32_t m_code = 0;
    mutable std::u16string m_message;
    std::map<int, std::u16string> m_params;
};

// Builds a CException located at the current function, file and line.
#define TAVRIN_EXCEPTION(code) ::CException((code), TAVRIN_FILE, TAVRIN_FUNCTION, __LINE__)

// A message keeps at most this many characters of each parameter it shows.
inline constexpr size_t kMaxMessageParameterLength = 2048;
// Appends a parameter to a message: whole when it is at most kMaxMessageParameterLength
// characters long, else its beginning and "…", kMaxMessageParameterLength characters in all.
void AppendMessageParameter(std::u16string& io_sMessage, std::u16string_view in_sParameter);

// Fills a message template: "{n}" placeholders take parameter n (n read as a C integer:
// decimal, 0x hexadecimal or 0 octal, text up to "}" ignored; the parameter as
// AppendMessageParameter shows it), "[Unknown parameter n]" when it is missing; a "{"
// without a number and a later "}" stays as it is.
std::u16string FormatMessageTemplate(std::u16string_view tmpl,
                                     const std::map<int, std::u16string>& params);

// The conversions used in catch clauses.
// A caught COM error becomes code 1033 with parameter 0 = the error's message text, after an
// error line "<function>: Caught _com_error exception. Code:0x<hr> ErrorMessage:<text>".
CException ComErrorToException(const plat::CComError& error, std::string_view function,
                               std::string_view file, int line);
// Anything else becomes code 1031 with parameters function, file and line, after an error
// line "<function>: Caught unknown exception".
CException UnknownToException(std::string_view function, std::string_view file, int line);

#define TAVRIN_COM_ERROR_TO_EXCEPTION(e) \
    ::ComErrorToException((e), TAVRIN_FUNCTION, TAVRIN_FILE, __LINE__)
#define TAVRIN_UNKNOWN_TO_EXCEPTION() ::UnknownToException(TAVRIN_FUNCTION, TAVRIN_FILE, __LINE__)

// The result code of a caught failure: bit 31, the 15-bit event number and the code's low
// 16 bits. Numbers the event, keeps "Event n: Error c: <message>" for TAVRIN_GetErrorMessage
// and logs the failure at error level whatever the logging flags.
uint32_t ExceptionToResult(const CException& e);
