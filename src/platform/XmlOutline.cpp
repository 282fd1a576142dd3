#include "platform/XmlOutline.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/Text.h"
#include "platform/XmlReader.h"

namespace plat {
namespace {

// A qualified name looked for ("prefix:local" or "local"). UTF-8 is never shorter than
// UTF-16 and as long only for ASCII: a name of the same length is compared unit by unit (every
// name the library looks for), another one in UTF-8.
class CWantedName {
  public:
    explicit CWantedName(std::u16string_view name) : m_name(name) {}
    bool empty() const { return m_name.empty(); }

    bool Is(std::string_view prefix, std::string_view local) const {
        const size_t length = prefix.empty() ? local.size() : prefix.size() + 1 + local.size();
        if (length == m_name.size()) {
            if (prefix.empty())
                return Ascii(local, m_name);
            return Ascii(prefix, m_name.substr(0, prefix.size())) &&
                   m_name[prefix.size()] == u':' && Ascii(local, m_name.substr(prefix.size() + 1));
        }
        if (length < m_name.size())
            return false;
        std::string qualified(prefix);
        if (!prefix.empty())
            qualified += ':';
        qualified += local;
        return qualified == Utf16ToUtf8(m_name);
    }

  private:
    // Equal, and so ASCII (a unit of 0x80 or more never equals a byte).
    static bool Ascii(std::string_view utf8, std::u16string_view units) {
        for (size_t i = 0; i < utf8.size(); ++i) {
            if (units[i] >= 0x80 || static_cast<unsigned char>(utf8[i]) != units[i])
                return false;
        }
        return true;
    }

    std::u16string_view m_name;
};

// UTF-16 of a name or value; most are ASCII, which is widened in one go.
std::u16string Text16(std::string_view utf8) {
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; }))
        return std::u16string(utf8.begin(), utf8.end());
    return Utf8ToUtf16(utf8);
}

std::u16string QualifiedName(std::string_view prefix, std::string_view local) {
    std::string name;
    if (!prefix.empty()) {
        name = prefix;
        name += ':';
    }
    name += local;
    return Text16(name);
}

}  // namespace

// Collects the elements down to the depth while the reader goes through the document.
class XmlOutline::CBuilder final : public XmlReaderHandler {
  public:
    CBuilder(XmlOutline& io_outline, int depth, size_t size)
        : m_outline(io_outline), m_nDepth(depth) {
        m_outline.m_chars.reserve(size);
    }

    void OnStartElement(std::string_view prefix, std::string_view localName,
                        const XmlReaderAttribute* attributes, size_t count) override {
        if (m_nSkipped > 0 || static_cast<int>(m_open.size()) > m_nDepth) {
            ++m_nSkipped;
            return;
        }
        Element element;
        element.prefix = Add(prefix);
        element.localName = Add(localName);
        element.nFirstAttribute = Index(m_outline.m_attributes.size());
        element.nAttributes = Index(count);
        for (size_t i = 0; i < count; ++i) {
            m_outline.m_attributes.push_back(
                {Add(attributes[i].prefix), Add(attributes[i].localName), Add(attributes[i].value)});
        }
        m_open.push_back(Index(m_outline.m_elements.size()));
        m_outline.m_elements.push_back(element);
    }

    void OnEndElement() override {
        if (m_nSkipped > 0) {
            --m_nSkipped;
            return;
        }
        m_outline.m_elements[m_open.back()].nEnd = Index(m_outline.m_elements.size());
        m_open.pop_back();
    }

    void OnText(std::string_view text) override {
        // The text of an element is everything below it.
        for (const uint32_t index : m_open) {
            Element& element = m_outline.m_elements[index];
            if (element.nText == 0) {
                m_outline.m_texts.emplace_back();
                element.nText = Index(m_outline.m_texts.size());
            }
            m_outline.m_texts[element.nText - 1] += text;
        }
    }

  private:
    static uint32_t Index(size_t value) {
        if (value > std::numeric_limits<uint32_t>::max())
            throw std::length_error("XML outline too large");
        return static_cast<uint32_t>(value);
    }
    Span Add(std::string_view text) {
        const Span span{Index(m_outline.m_chars.size()), Index(text.size())};
        m_outline.m_chars.append(text);
        return span;
    }

    XmlOutline& m_outline;
    const int m_nDepth;
    std::vector<uint32_t> m_open;  // the kept elements being read
    int m_nSkipped = 0;            // open elements below the depth
};

XmlOutline XmlOutline::Read(XmlReader& reader, const void* data, size_t size, int depth) {
    XmlOutline outline;
    CBuilder builder(outline, depth, size);
    reader.Read(data, size, builder);
    return outline;
}

XmlOutlineElement XmlOutline::Root() const {
    return m_elements.empty() ? XmlOutlineElement() : XmlOutlineElement(this, 0);
}

// ---- XmlOutlineElement ----

std::u16string XmlOutlineElement::Name() const {
    if (!m_pOutline)
        return {};
    const XmlOutline::Element& element = m_pOutline->m_elements[m_nIndex];
    return QualifiedName(m_pOutline->View(element.prefix), m_pOutline->View(element.localName));
}

size_t XmlOutlineElement::FindAttribute(std::u16string_view name) const {
    if (!m_pOutline)
        return std::u16string_view::npos;
    const XmlOutline::Element& element = m_pOutline->m_elements[m_nIndex];
    const CWantedName wanted(name);
    // Names are unique within an element: the first hit from anywhere is the one.
    for (uint32_t n = 0, i = m_nNextAttribute; n < element.nAttributes; ++n, ++i) {
        if (i >= element.nAttributes)
            i = 0;
        const XmlOutline::Attribute& attribute =
            m_pOutline->m_attributes[element.nFirstAttribute + i];
        if (wanted.Is(m_pOutline->View(attribute.prefix), m_pOutline->View(attribute.localName))) {
            m_nNextAttribute = i + 1;
            return element.nFirstAttribute + i;
        }
    }
    return std::u16string_view::npos;
}

bool XmlOutlineElement::HasAttribute(std::u16string_view name) const {
    return FindAttribute(name) != std::u16string_view::npos;
}

std::optional<std::u16string> XmlOutlineElement::Attribute(std::u16string_view name) const {
    const size_t index = FindAttribute(name);
    if (index == std::u16string_view::npos)
        return std::nullopt;
    return Text16(m_pOutline->View(m_pOutline->m_attributes[index].value));
}

std::u16string XmlOutlineElement::AttributeOr(std::u16string_view name,
                                              std::u16string_view fallback) const {
    std::optional<std::u16string> value = Attribute(name);
    return value ? std::move(*value) : std::u16string(fallback);
}

std::vector<XmlOutlineElement> XmlOutlineElement::Children(std::u16string_view name) const {
    std::vector<XmlOutlineElement> children;
    if (!m_pOutline)
        return children;
    const CWantedName wanted(name);
    const std::vector<XmlOutline::Element>& elements = m_pOutline->m_elements;
    for (uint32_t i = m_nIndex + 1; i < elements[m_nIndex].nEnd; i = elements[i].nEnd) {
        if (wanted.empty() ||
            wanted.Is(m_pOutline->View(elements[i].prefix), m_pOutline->View(elements[i].localName)))
            children.push_back(XmlOutlineElement(m_pOutline, i));
    }
    return children;
}

XmlOutlineElement XmlOutlineElement::FirstChild(std::u16string_view name) const {
    if (!m_pOutline)
        return {};
    const CWantedName wanted(name);
    const std::vector<XmlOutline::Element>& elements = m_pOutline->m_elements;
    for (uint32_t i = m_nIndex + 1; i < elements[m_nIndex].nEnd; i = elements[i].nEnd) {
        if (wanted.empty() ||
            wanted.Is(m_pOutline->View(elements[i].prefix), m_pOutline->View(elements[i].localName)))
            return XmlOutlineElement(m_pOutline, i);
    }
    return {};
}

std::u16string XmlOutlineElement::Text() const {
    if (!m_pOutline)
        return {};
    const uint32_t text = m_pOutline->m_elements[m_nIndex].nText;
    return text == 0 ? std::u16string() : Text16(m_pOutline->m_texts[text - 1]);
}

}  // namespace plat
