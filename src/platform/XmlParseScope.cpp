#include "platform/XmlParseScope.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlversion.h>

#include <climits>

#include "platform/Xml.h"

namespace plat {
namespace {

thread_local XmlParseScope* t_pParse = nullptr;

#if LIBXML_VERSION >= 21200
using XmlErrorArg = const xmlError*;
#else
using XmlErrorArg = xmlError*;
#endif

// Collects the first error instead of letting libxml2 print it.
void OnStructuredError(void*, XmlErrorArg error) {
    if (!t_pParse || !error || !t_pParse->Outcome().firstError.empty())
        return;
    std::string message = error->message ? error->message : "malformed document";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
    if (error->line > 0)
        message = "line " + std::to_string(error->line) + ": " + message;
    t_pParse->Outcome().firstError = std::move(message);
}

// A DOCTYPE ends the parse before its internal subset (and any entity in it) is read.
void RefuseDtd() {
    if (!t_pParse)
        return;
    t_pParse->Outcome().refusedDtd = true;
    xmlStopParser(t_pParse->Context());
}

void OnSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {
    RefuseDtd();
}
void OnEntityDecl(void*, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    RefuseDtd();
}

void IgnoreGenericError(void*, const char*, ...) {}

}  // namespace

void CheckParseInput(size_t size) {
    XmlInitialize();
    if (size == 0)
        throw XmlParseError("empty document");
    if (size > static_cast<size_t>(INT_MAX))
        throw XmlParseError("document too large");
}

bool GiveParseItsDictionary(_xmlParserCtxt* ctxt) {
    xmlDict* dict = xmlDictCreate();
    if (!dict)
        return false;
    if (ctxt->dict)
        xmlDictFree(ctxt->dict);  // a previous document holds its own reference
    ctxt->dict = dict;
    ctxt->str_xml = xmlDictLookup(dict, BAD_CAST "xml", 3);
    ctxt->str_xmlns = xmlDictLookup(dict, BAD_CAST "xmlns", 5);
    ctxt->str_xml_ns = xmlDictLookup(dict, XML_XML_NAMESPACE, 36);
    return ctxt->str_xml && ctxt->str_xmlns && ctxt->str_xml_ns;
}

void ReleaseParseDictionary(_xmlParserCtxt* ctxt) {
    if (ctxt->dict)
        xmlDictFree(ctxt->dict);
    ctxt->dict = nullptr;
    ctxt->str_xml = nullptr;
    ctxt->str_xmlns = nullptr;
    ctxt->str_xml_ns = nullptr;
}

void SetParseHandlers(_xmlSAXHandler& io_sax) {
    io_sax.serror = OnStructuredError;
    io_sax.internalSubset = OnSubset;
    io_sax.externalSubset = OnSubset;
    io_sax.entityDecl = OnEntityDecl;
}

XmlParseScope::XmlParseScope(_xmlParserCtxt* ctxt, XmlParseOutcome& outcome)
    : m_ctxt(ctxt),
      m_outcome(outcome),
      m_pPrevious(t_pParse),
      m_pHostHandler(xmlGenericError),
      m_pHostContext(xmlGenericErrorContext) {
    t_pParse = this;
    xmlSetGenericErrorFunc(nullptr, &IgnoreGenericError);
}

XmlParseScope::~XmlParseScope() {
    xmlSetGenericErrorFunc(m_pHostContext, m_pHostHandler);
    t_pParse = m_pPrevious;
}

}  // namespace plat
