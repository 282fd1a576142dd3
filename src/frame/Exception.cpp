/*
 * Carries a failure from the place that raised it to a readable message. Code, location and
 * numbered parameters are gathered first; the text is worked out on the first GetMessage call,
 * from the code's template or a fixed fallback, and then kept in the exception. The error-map lock
 * guards that kept text, while the other members have no lock. Two converters turn caught foreign
 * exceptions into the same type, logging them on the way if error logging is enabled.
 */
#include "frame/Exception.h"

#include "frame/ErrorMap.h"
#include "frame/Logging.h"
#include "platform/Text.h"

CException::CException(const CException& other)
    : m_function(other.m_function),
      m_file(other.m_file),
      m_line(other.m_line),
      m_code(other.m_code),
      m_params(other.m_params) {
    // Covers just the message, which GetMessage may be writing through a const reference. Nobody
    // may call SetParam on the source during the copy.
    plat::CAutoLock lock(ErrorMapLock());
    m_message = other.m_message;
}

CException& CException::operator=(const CException& other) {
    if (this != &other) {
        m_function = other.m_function;
        m_file = other.m_file;
        m_line = other.m_line;
        m_code = other.m_code;
        m_params = other.m_params;
        plat::CAutoLock lock(ErrorMapLock());
        m_message = other.m_message;
    }
    return *this;
}

CException& CException::SetParam(int index, std::u16string_view text) {
    m_params[index] = std::u16string(text);
    return *this;
}

CException& CException::SetParam(int index, std::string_view text) {
    m_params[index] = plat::Utf8ToUtf16(text);
    return *this;
}

void AppendMessageParameter(std::u16string& io_sMessage, std::u16string_view in_sParameter) {
    if (in_sParameter.size() <= kMaxMessageParameterLength) {
        io_sMessage.append(in_sParameter);
        return;
    }
    // One place is reserved for the ellipsis: 2049 characters become 2047 plus the ellipsis, or
    // 2046 plus it when the cut would split a pair.
    size_t kept = kMaxMessageParameterLength - 1;
    // Never half of a surrogate pair before the ellipsis.
    if (in_sParameter[kept - 1] >= 0xD800 && in_sParameter[kept - 1] <= 0xDBFF)
        --kept;
    io_sMessage.append(in_sParameter.substr(0, kept));
    io_sMessage.push_back(u'\u2026');
}

std::u16string FormatMessageTemplate(std::u16string_view tmpl,
                                     const std::map<int, std::u16string>& params) {
    std::u16string out;
    size_t pos = 0;
    while (pos < tmpl.size()) {
        const size_t open = tmpl.find(u'{', pos);
        if (open == std::u16string_view::npos) {
            out.append(tmpl.substr(pos));
            break;
        }
        out.append(tmpl.substr(pos, open - pos));
        const size_t close = tmpl.find(u'}', open + 1);
        if (close == std::u16string_view::npos) {
            out.append(tmpl.substr(open));
            break;
        }
        size_t consumed = 0;
        const int64_t index =
            plat::ParseCInteger(tmpl.substr(open + 1, close - open - 1), &consumed);
        if (consumed == 0) {
            // Scanning resumes right after this brace, not after the closing one, so "{{0}" with
            // parameter 0 = "a" gives "{a".
            out.push_back(u'{');
            pos = open + 1;
            continue;
        }
        const auto it = params.find(static_cast<int>(index));
        if (it != params.end()) {
            // Inserted text goes straight to the output and is not scanned again, so braces inside
            // a parameter stay literal.
            AppendMessageParameter(out, it->second);
        } else {
            out.append(u"[Unknown parameter ");
            out.append(plat::ToU16(index));
            out.push_back(u']');
        }
        pos = close + 1;
    }
    return out;
}

CException& CException::SetMessage(std::u16string_view text) {
    plat::CAutoLock lock(ErrorMapLock());
    m_message = text;
    return *this;
}

std::u16string CException::GetMessage() const {
    plat::CAutoLock lock(ErrorMapLock());
    // An empty text means not formatted yet. Once it is filled, a later SetParam no longer changes
    // the message.
    if (!m_message.empty())
        return m_message;
    std::u16string tmpl;
    // FindMessageTemplate enters the lock already held here, so that lock must be re-entrant.
    if (FindMessageTemplate(m_code, tmpl)) {
        m_message = FormatMessageTemplate(tmpl, m_params);
    } else if (m_code == ERR_SUCCEEDED) {
        m_message = u"Succeeded";
    } else if (m_code == ERR_GENERAL) {
        m_message = u"Failed: ";
        for (const auto& [index, text] : m_params) {
            (void)index;
            m_message.append(u" ");
            AppendMessageParameter(m_message, text);
        }
    } else {
        m_message = u"Unknown error code";
    }
    return m_message;
}

CException ComErrorToException(const plat::CComError& error, std::string_view function,
                               std::string_view file, int line) {
    const std::u16string text = error.ErrorMessage();
    if (LogEnabled(LOG_FLAG_ERROR)) {
        LogStatement(LOG_LEVEL_ERROR, file, line, function, u"Caught _com_error exception. Code:0x",
                     plat::Hex{static_cast<uint32_t>(error.Error())}, u" ErrorMessage:", text);
    }
    // The constructor takes file before function, the reverse of this function's own parameters;
    // swapped views would still compile.
    CException e(ERR_COM_ERROR, file, function, line);
    e.SetParam(0, text);
    return e;
}

CException UnknownToException(std::string_view function, std::string_view file, int line) {
    if (LogEnabled(LOG_FLAG_ERROR)) {
        LogStatement(LOG_LEVEL_ERROR, file, line, function, u"Caught unknown exception");
    }
    // The exception keeps function and file as views, so their storage must outlive it; the
    // parameters set below are copies.
    CException e(ERR_UNKNOWN_EXCEPTION, file, function, line);
    e.SetParam(0, function);
    e.SetParam(1, file);
    e.SetParam(2, plat::ToU16(static_cast<int64_t>(line)));
    return e;
}
