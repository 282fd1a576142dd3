// XmlOutline: the upper levels of a document, read from its bytes with XmlReader: every
// element down to a given depth (the root is depth 0) with its qualified name, its attributes
// and its text (all character data below it, deeper elements' included). Deeper elements are
// not kept. Reading an outline costs a fraction of parsing the DOM, and its elements answer
// the questions XmlElement answers about names, attributes, children and text alike, so that
// one reader serves both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class XmlOutline;
class XmlReader;

// A view of one element of an outline; an empty view (no element) is false and gives empty
// results, as XmlElement does. Valid while its outline is.
class XmlOutlineElement {
  public:
    XmlOutlineElement() = default;

    explicit operator bool() const { return m_pOutline != nullptr; }

    // "prefix:local", or the local name without a prefix.
    std::u16string Name() const;
    bool HasAttribute(std::u16string_view name) const;
    // Attribute names are qualified names, as XmlElement's.
    std::optional<std::u16string> Attribute(std::u16string_view name) const;
    // The same text in place, valid while the outline is.
    std::optional<std::u16string_view> AttributeView(std::u16string_view name) const;
    std::u16string AttributeOr(std::u16string_view name, std::u16string_view fallback) const;
    // The element children with a given name (all of them when name is empty), in document
    // order; none below the outline's depth.
    std::vector<XmlOutlineElement> Children(std::u16string_view name = {}) const;
    XmlOutlineElement FirstChild(std::u16string_view name = {}) const;
    std::u16string Text() const;

  private:
    friend class XmlOutline;
    XmlOutlineElement(const XmlOutline* outline, uint32_t index)
        : m_pOutline(outline), m_nIndex(index) {}
    // The index of the attribute of that qualified name; npos when there is none.
    size_t FindAttribute(std::u16string_view name) const;

    const XmlOutline* m_pOutline = nullptr;
    uint32_t m_nIndex = 0;
    // Where the next attribute search starts: readers mostly ask in the document's order.
    mutable uint32_t m_nNextAttribute = 0;
};

class XmlOutline {
  public:
    XmlOutline() = default;  // empty: no document

    // Reads the bytes with `reader`, keeping the elements down to `depth`. Throws what
    // XmlReader::Read throws.
    static XmlOutline Read(XmlReader& reader, const void* data, size_t size, int depth);

    explicit operator bool() const { return !m_elements.empty(); }
    XmlOutlineElement Root() const;

  private:
    friend class XmlOutlineElement;
    class CBuilder;

    // A range of m_chars.
    struct Span {
        uint32_t nStart = 0;
        uint32_t nLength = 0;
    };
    struct Attribute {
        Span prefix;
        Span localName;
        Span value;
    };
    struct Element {
        Span prefix;
        Span localName;
        uint32_t nFirstAttribute = 0;
        uint32_t nAttributes = 0;
        uint32_t nEnd = 0;   // the index after its last descendant
        uint32_t nText = 0;  // index into m_texts + 1; 0 without text
    };

    std::u16string_view View(Span span) const {
        return {m_chars.data() + span.nStart, span.nLength};
    }

    // Names, values and texts are converted to UTF-16 once, as they are read.
    std::u16string m_chars;           // names and values
    std::vector<Element> m_elements;  // in document order
    std::vector<Attribute> m_attributes;
    std::vector<std::u16string> m_texts;
};

}  // namespace plat
