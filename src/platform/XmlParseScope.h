// The rules every libxml2 parse of the library runs under, the DOM parser's (XmlParser) and
// the streaming reader's (XmlReader): the first error is kept instead of printed, a DOCTYPE
// ends the parse before its internal subset (and any entity in it) is read, and libxml2's
// generic error output (where faults such as an input encoding conversion go) stays silent.
#pragma once

#include <cstddef>
#include <string>

struct _xmlParserCtxt;
struct _xmlSAXHandler;

namespace plat {

// What one parse has met.
struct XmlParseOutcome {
    std::string firstError;  // empty when there was none
    bool refusedDtd = false;
};

// Throws XmlParseError for input no parse takes: none at all, or more than libxml2 can count.
void CheckParseInput(size_t size);

// Gives the context a dictionary of its own for the next parse: a document it builds keeps
// it (with its names, each stored once instead of once per element and attribute) and no
// other document or thread shares it. The context's interned names are looked up in it anew.
// False when it cannot be had.
bool GiveParseItsDictionary(_xmlParserCtxt* ctxt);
// After a parse (and the context's reset) the context lets go of its dictionary (a document
// keeps its own reference), so that a context waiting for the next message keeps none of the
// last one's names. The next parse gives it a new one first.
void ReleaseParseDictionary(_xmlParserCtxt* ctxt);

// Points the error, DOCTYPE and entity declaration handlers of a parser context's handler at
// the parse in progress on the calling thread.
void SetParseHandlers(_xmlSAXHandler& io_sax);

// One parse on the calling thread, for as long as libxml2 parses: the handlers record into
// `outcome`, and libxml2's generic error output is silent until the host's handler of this
// thread is given back.
class XmlParseScope {
  public:
    XmlParseScope(_xmlParserCtxt* ctxt, XmlParseOutcome& outcome);
    ~XmlParseScope();
    XmlParseScope(const XmlParseScope&) = delete;
    XmlParseScope& operator=(const XmlParseScope&) = delete;

    _xmlParserCtxt* Context() const { return m_ctxt; }
    XmlParseOutcome& Outcome() const { return m_outcome; }

  private:
    _xmlParserCtxt* const m_ctxt;
    XmlParseOutcome& m_outcome;
    XmlParseScope* const m_pPrevious;
    void (*m_pHostHandler)(void*, const char*, ...);
    void* m_pHostContext;
};

}  // namespace plat
