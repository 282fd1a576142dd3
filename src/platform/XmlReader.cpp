#include "platform/XmlReader.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <exception>
#include <new>

#include "platform/Xml.h"
#include "platform/XmlParseScope.h"

namespace plat {
namespace {

// What one Read gathers besides the handler's calls.
struct ReadState {
    xmlParserCtxt* ctxt = nullptr;
    XmlReaderHandler* handler = nullptr;
    std::vector<XmlReaderAttribute> attributes;
    std::string decoded;  // the values that needed a reference resolved
    std::exception_ptr handlerError;
};

thread_local ReadState* t_read = nullptr;

class ReadScope {
  public:
    explicit ReadScope(ReadState& state) : m_previous(t_read) { t_read = &state; }
    ~ReadScope() { t_read = m_previous; }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

  private:
    ReadState* m_previous;
};

std::string_view View(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

std::string_view View(const xmlChar* begin, const xmlChar* end) {
    return std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
}

// A handler's exception stops the parse; Read throws it once libxml2 has returned.
template <class Call>
void CallHandler(Call&& call) {
    ReadState* state = t_read;
    if (!state || state->handlerError)
        return;
    try {
        call(*state);
    } catch (...) {
        state->handlerError = std::current_exception();
        xmlStopParser(state->ctxt);
    }
}

// Without entity substitution the parser hands a value that held "&amp;" or "&#38;" over
// with "&#38;" in its place (every other reference it resolves): the DOM reads it as "&".
std::string_view Resolved(std::string_view value, std::string& io_decoded) {
    if (value.find('&') == std::string_view::npos)
        return value;
    constexpr std::string_view kAmpersand = "&#38;";
    const size_t start = io_decoded.size();
    for (size_t i = 0; i < value.size();) {
        if (value.compare(i, kAmpersand.size(), kAmpersand) == 0) {
            io_decoded += '&';
            i += kAmpersand.size();
        } else {
            io_decoded += value[i++];
        }
    }
    return std::string_view(io_decoded).substr(start);
}

void OnStartElementNs(void*, const xmlChar* localname, const xmlChar* prefix, const xmlChar*, int,
                      const xmlChar**, int nb_attributes, int, const xmlChar** attributes) {
    CallHandler([&](ReadState& state) {
        const size_t count = nb_attributes > 0 ? static_cast<size_t>(nb_attributes) : 0;
        state.attributes.resize(count);
        // Resolved values only shrink: with room for all of them none moves while they are added.
        size_t room = 0;
        for (size_t i = 0; i < count; ++i)
            room += static_cast<size_t>(attributes[5 * i + 4] - attributes[5 * i + 3]);
        state.decoded.clear();
        state.decoded.reserve(room);
        for (size_t i = 0; i < count; ++i) {
            const xmlChar* const* a = attributes + 5 * i;
            state.attributes[i] = {View(a[1]), View(a[0]),
                                   Resolved(View(a[3], a[4]), state.decoded)};
        }
        state.handler->OnStartElement(View(prefix), View(localname), state.attributes.data(),
                                      count);
    });
}

void OnEndElementNs(void*, const xmlChar*, const xmlChar*, const xmlChar*) {
    CallHandler([](ReadState& state) { state.handler->OnEndElement(); });
}

void OnCharacters(void*, const xmlChar* text, int length) {
    CallHandler([&](ReadState& state) {
        state.handler->OnText(View(text, text + (length > 0 ? length : 0)));
    });
}

// The handler of every context: elements, texts, errors and the refusal of a DOCTYPE.
void SetHandler(xmlSAXHandler& sax) {
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = OnStartElementNs;
    sax.endElementNs = OnEndElementNs;
    sax.characters = OnCharacters;
    // The same function as for characters: white space is never dropped as ignorable.
    sax.ignorableWhitespace = OnCharacters;
    sax.cdataBlock = OnCharacters;
    SetParseHandlers(sax);
}

// The options of XmlParser: well-formedness only, no entity substitution, no DTD, no network.
constexpr int kReadOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

}  // namespace

void XmlReader::Free::operator()(_xmlParserCtxt* ctxt) const {
    xmlFreeParserCtxt(ctxt);
}

XmlReader::XmlReader() = default;
XmlReader::~XmlReader() = default;

void XmlReader::Read(const void* data, size_t size, XmlReaderHandler& handler) {
    CheckParseInput(size);
    if (!m_ctxt) {
        m_ctxt.reset(xmlNewParserCtxt());
        if (!m_ctxt || !m_ctxt->sax) {
            m_ctxt.reset();
            throw std::bad_alloc();
        }
        SetHandler(*m_ctxt->sax);
    }
    xmlParserCtxt* const ctxt = m_ctxt.get();
    if (!GiveParseItsDictionary(ctxt)) {
        m_ctxt.reset();
        throw std::bad_alloc();
    }

    ReadState state;
    state.ctxt = ctxt;
    state.handler = &handler;
    XmlParseOutcome outcome;
    {
        const ReadScope scope(state);
        const XmlParseScope parse(ctxt, outcome);
        // No tree is built (the handler has no document callbacks): nothing comes back.
        (void)xmlCtxtReadMemory(ctxt, static_cast<const char*>(data), static_cast<int>(size),
                                nullptr, nullptr, kReadOptions);
    }
    const bool wellFormed = ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0;
    // The context keeps a copy of the input until it is reset; one whose parse failed is not
    // used again. A waiting context keeps none of the document's names.
    xmlCtxtReset(ctxt);
    if (!wellFormed || state.handlerError)
        m_ctxt.reset();
    else
        ReleaseParseDictionary(ctxt);

    if (state.handlerError)
        std::rethrow_exception(state.handlerError);
    if (outcome.refusedDtd)
        throw XmlParseError("document type declarations are not accepted");
    if (!wellFormed)
        throw XmlParseError(outcome.firstError.empty() ? "malformed document" : outcome.firstError);
}

}  // namespace plat
