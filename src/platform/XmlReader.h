// XmlReader: reads a document from its bytes as a stream of elements, attributes and texts,
// without building a DOM. It accepts exactly what XmlParser accepts (well-formed documents
// with well-formed namespaces, no DOCTYPE, no external entities, no network) and refuses the
// rest with XmlParseError, after the handler may already have seen part of the document.
//
// Names and values reach the handler as UTF-8 views that are valid during the call only.
// Attribute values are what the DOM holds for them: references resolved, white space
// normalised as XML says.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct _xmlParserCtxt;

namespace plat {

struct XmlReaderAttribute {
    std::string_view prefix;  // empty without one
    std::string_view localName;
    std::string_view value;
};

class XmlReaderHandler {
  public:
    virtual void OnStartElement(std::string_view prefix, std::string_view localName,
                                const XmlReaderAttribute* attributes, size_t count) = 0;
    virtual void OnEndElement() = 0;
    // Character data (CDATA sections included), possibly in several pieces.
    virtual void OnText(std::string_view text) = 0;

  protected:
    ~XmlReaderHandler() = default;
};

// Keeps one parser context for the documents it reads. Used by one thread at a time.
class XmlReader {
  public:
    XmlReader();
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    // Reads the bytes (any encoding the declaration names; UTF-8 without one) into the
    // handler. Throws XmlParseError for a document XmlParser::Parse refuses, and what the
    // handler throws.
    void Read(const void* data, size_t size, XmlReaderHandler& handler);

  private:
    struct Free {
        void operator()(_xmlParserCtxt* ctxt) const;
    };
    std::unique_ptr<_xmlParserCtxt, Free> m_ctxt;
};

}  // namespace plat
