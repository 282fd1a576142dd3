// The XML DOM: a thin wrapper over libxml2 for everything the library does with documents.
//
// Parsing is strict (only well-formed documents are accepted), never validates, refuses any
// document that carries a DOCTYPE and never loads external entities or the network.
// Documents are always built through the DOM: texts and attribute values are escaped by the
// serialiser, and a character that XML 1.0 cannot carry is written as U+FFFD. Numbers are
// written locale-independently (doubles in their shortest round-trip form).
//
// XmlInitialize() must run once before any thread starts using the DOM (the library's load
// step and every test and tool main call it; calling it again is harmless).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;
struct _xmlParserCtxt;

namespace plat {

void XmlInitialize();

// True when the DOM writes the text as it is: no character of it is one XML 1.0 cannot carry
// (controls other than tab, line feed and carriage return, U+FFFE, U+FFFF, lone surrogates),
// which the DOM writes as U+FFFD.
bool XmlCarriesText(std::u16string_view text);

// Thrown by XmlDocument::Parse for input that is not a well-formed document (or carries a
// DOCTYPE); what() describes the fault. Callers turn it into their own error code.
class XmlParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A non-owning view of one element of a document; an empty view (no element) is false.
// Readers of an empty view give empty results; changing one throws std::logic_error.
class XmlElement {
  public:
    XmlElement() = default;
    explicit XmlElement(_xmlNode* node) : m_node(node) {}

    explicit operator bool() const { return m_node != nullptr; }
    _xmlNode* node() const { return m_node; }

    std::u16string Name() const;
    // The name without its namespace prefix ("local" of "prefix:local").
    std::u16string LocalName() const;

    // Finds the first element, in document order, along a relative path of element names
    // separated by "/" ("MediaConfigurations/MediaConfiguration"); "." and empty steps stand
    // for the element itself. Names are qualified names ("prefix:local"). Empty view when
    // none.
    XmlElement Find(std::u16string_view path) const;
    // What Find gives when the element exists; otherwise the missing end of the path is
    // created below the deepest element Find reaches.
    XmlElement FindOrCreate(std::u16string_view path);
    // The element children with a given name (all element children when name is empty),
    // in document order.
    std::vector<XmlElement> Children(std::u16string_view name = {}) const;
    XmlElement FirstChild(std::u16string_view name = {}) const;
    XmlElement Parent() const;

    // A new last child element.
    XmlElement AppendChild(std::u16string_view name);
    // Removes this element (and what it holds) from its document; the view becomes empty.
    void Remove();

    bool HasAttribute(std::u16string_view name) const;
    std::optional<std::u16string> Attribute(std::u16string_view name) const;
    // The attribute's text, or `fallback` when it is missing.
    std::u16string AttributeOr(std::u16string_view name, std::u16string_view fallback) const;
    void SetAttribute(std::u16string_view name, std::u16string_view value);
    void SetAttribute(std::u16string_view name, const char16_t* value) {
        SetAttribute(name, std::u16string_view(value ? value : u""));
    }
    void SetAttribute(std::u16string_view name, int64_t value);
    void SetAttribute(std::u16string_view name, int32_t value) {
        SetAttribute(name, static_cast<int64_t>(value));
    }
    void SetAttribute(std::u16string_view name, uint32_t value) {
        SetAttribute(name, static_cast<int64_t>(value));
    }
    void SetAttribute(std::u16string_view name, double value);
    void SetAttribute(std::u16string_view name, bool value);  // "true" / "false"
    void RemoveAttribute(std::u16string_view name);
    std::vector<std::pair<std::u16string, std::u16string>> Attributes() const;

    // The text content of the element and everything below it.
    std::u16string Text() const;
    // Replaces the element's content by one text node (no node for an empty text).
    void SetText(std::u16string_view text);
    // The element's own serialisation ("<a x=\"1\"><b/></a>"), as UTF-16.
    std::u16string Xml() const;

  private:
    _xmlNode* m_node = nullptr;
};

// An owned document.
class XmlDocument {
  public:
    XmlDocument();  // empty: no document at all
    ~XmlDocument();
    XmlDocument(XmlDocument&&) noexcept;
    XmlDocument& operator=(XmlDocument&&) noexcept;
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // A new document with the declaration <?xml version="1.0" encoding="UTF-8"?> and a root
    // element of the given name.
    static XmlDocument Create(std::u16string_view rootName);
    // Parses bytes (any encoding the declaration names; UTF-8 without one). Throws
    // XmlParseError.
    static XmlDocument Parse(const void* data, size_t size);
    static XmlDocument Parse(std::string_view bytes) { return Parse(bytes.data(), bytes.size()); }
    // Parses a text that is already decoded: the encoding its declaration names is ignored.
    // Throws XmlParseError.
    static XmlDocument ParseText(std::u16string_view text);
    // Reads and parses a file. Throws XmlParseError (also for a file that cannot be read).
    static XmlDocument Load(const std::string& path);

    explicit operator bool() const { return m_doc != nullptr; }
    XmlElement Root() const;
    // A new, empty root element of that name in place of the current root (and everything
    // below it). Throws std::logic_error on an empty document.
    XmlElement ReplaceRoot(std::u16string_view rootName);

    // The document's serialisation in UTF-8, beginning with the declaration.
    std::string Serialize() const;
    // The same bytes, appended to `io_bytes` (whose spare capacity they use first).
    void AppendSerialization(std::vector<uint8_t>& io_bytes) const;
    // The same bytes as libxml2's own saver writes them (the DOM writes most documents
    // itself), for tests that compare the two.
    std::string LibxmlSerializationForTesting() const;
    // A deep copy.
    XmlDocument Clone() const;

  private:
    friend class XmlParser;
    struct Free {
        void operator()(_xmlDoc* doc) const;
    };
    explicit XmlDocument(_xmlDoc* doc) : m_doc(doc) {}
    std::unique_ptr<_xmlDoc, Free> m_doc;
};

// Parses a stream of documents with one parser context, which saves setting one up for each
// (the connections' receive threads borrow them from a pool). Same rules and errors as
// XmlDocument::Parse.
// Used by one thread at a time.
class XmlParser {
  public:
    XmlParser();
    ~XmlParser();
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    XmlDocument Parse(const void* data, size_t size);
    // As XmlDocument::ParseText.
    XmlDocument ParseText(std::u16string_view text);

  private:
    // extraOptions: libxml2 parse options added to the fixed ones.
    XmlDocument Parse(const void* data, size_t size, int extraOptions);
    struct Free {
        void operator()(_xmlParserCtxt* ctxt) const;
    };
    std::unique_ptr<_xmlParserCtxt, Free> m_ctxt;
};

}  // namespace plat
