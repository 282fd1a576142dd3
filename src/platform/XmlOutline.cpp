#include "platform/XmlOutline.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/Text.h"
#include "platform/XmlReader.h"

namespace plat {
namespace {

// A qualified name looked for ("prefix:local" or "local"): compared unit by unit when it is
// ASCII (every name the library looks for), else in UTF-8.
class CWantedName {
  public:
    explicit CWantedName(std::u16string_view name) : m_name(name) {
        if (std::any_of(name.begin(), name.end(), [](char16_t c) { return c >= 0x80; }))
            m_utf8 = Utf16ToUtf8(name);
        else
            m_bAscii = true;
    }
    bool empty() const { return m_name.empty(); }

    bool Is(std::string_view prefix, std::string_view local) const {
        if (!m_bAscii) {
            if (prefix.empty())
                return m_utf8 == local;
            return m_utf8.size() == prefix.size() + 1 + local.size() &&
                   std::string_view(m_utf8).substr(0, prefix.size()) == prefix &&
                   m_utf8[prefix.size()] == ':' &&
                   std::string_view(m_utf8).substr(prefix.size() + 1) == local;
        }
        if (prefix.empty())
            return Equal(local, m_name);
        return m_name.size() == prefix.size() + 1 + local.size() &&
               Equal(prefix, m_name.substr(0, prefix.size())) && m_name[prefix.size()] == u':' &&
               Equal(local, m_name.substr(prefix.size() + 1));
    }

  private:
    // An ASCII unit equals only the same ASCII byte.
    static bool Equal(std::string_view utf8, std::u16string_view ascii) {
        if (utf8.size() != ascii.size())
            return false;
        for (size_t i = 0; i < utf8.size(); ++i) {
            if (static_cast<unsigned char>(utf8[i]) != ascii[i])
                return false;
        }
        return true;
    }

    std::u16string_view m_name;
    std::string m_utf8;
    bool m_bAscii = false;
};

std::u16string QualifiedName(std::string_view prefix, std::string_view local) {
    std::string name;
    if (!prefix.empty()) {
        name = prefix;
        name += ':';
    }
    name += local;
    return Utf8ToUtf16(name);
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
    for (uint32_t i = 0; i < element.nAttributes; ++i) {
        const XmlOutline::Attribute& attribute =
            m_pOutline->m_attributes[element.nFirstAttribute + i];
        if (wanted.Is(m_pOutline->View(attribute.prefix), m_pOutline->View(attribute.localName)))
            return element.nFirstAttribute + i;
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
    return Utf8ToUtf16(m_pOutline->View(m_pOutline->m_attributes[index].value));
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
    return text == 0 ? std::u16string() : Utf8ToUtf16(m_pOutline->m_texts[text - 1]);
}

}  // namespace plat
