#include "platform/XmlOutline.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Text.h"
#include "platform/XmlReader.h"

namespace plat {
namespace {

bool Same(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// Whether a name is the qualified name looked for ("prefix:local", or "local" without a
// prefix).
bool IsName(std::u16string_view prefix, std::u16string_view local, std::u16string_view wanted) {
    if (prefix.empty())
        return Same(local, wanted);
    return wanted.size() == prefix.size() + 1 + local.size() &&
           Same(wanted.substr(0, prefix.size()), prefix) && wanted[prefix.size()] == u':' &&
           Same(wanted.substr(prefix.size() + 1), local);
}

// Writes the UTF-16 of a UTF-8 text to `q`, which has room for as many units as the text has
// bytes (UTF-16 never takes more); returns the units written. Most texts are ASCII, which is
// widened (sixteen bytes at a time where the processor has SSE2); from the first other byte on
// the text is converted.
size_t WidenInto(char16_t* q, std::string_view utf8) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= utf8.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(bytes) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; i < utf8.size() && p[i] < 0x80; ++i)
        q[i] = p[i];
    if (i == utf8.size())
        return i;
    const std::u16string rest = Utf8ToUtf16(utf8.substr(i));
    std::copy(rest.begin(), rest.end(), q + i);
    return i + rest.size();
}

void AppendUtf16(std::u16string& io_out, std::string_view utf8) {
    const size_t start = io_out.size();
    io_out.resize(start + utf8.size());
    io_out.resize(start + WidenInto(io_out.data() + start, utf8));
}

}  // namespace

// Collects the elements down to the depth while the reader goes through the document.
class XmlOutline::CBuilder final : public XmlReaderHandler {
  public:
    CBuilder(XmlOutline& io_outline, int depth, size_t size)
        : m_outline(io_outline), m_nDepth(depth) {
        // Room for what a document of that size usually holds: names and values take about
        // as many units as it has bytes, an attribute about 30 bytes.
        m_outline.m_chars.resize(size);
        m_outline.m_attributes.reserve(size / 32);
    }
    // The names and values hold what was written of m_chars.
    void Finish() { m_outline.m_chars.resize(m_nChars); }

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
            m_outline.m_attributes.push_back({Add(attributes[i].prefix),
                                              Add(attributes[i].localName),
                                              Add(attributes[i].value)});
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
            AppendUtf16(m_outline.m_texts[element.nText - 1], text);
        }
    }

  private:
    static uint32_t Index(size_t value) {
        if (value > std::numeric_limits<uint32_t>::max())
            throw std::length_error("XML outline too large");
        return static_cast<uint32_t>(value);
    }
    // Names and values are written one after the other into m_chars, which is made as long as
    // the document has bytes (every name and value is a part of it, at most as long in UTF-16)
    // and grows should that not do.
    Span Add(std::string_view text) {
        if (text.empty())
            return Span{};
        std::u16string& chars = m_outline.m_chars;
        if (text.size() > chars.size() - m_nChars)
            chars.resize(std::max(2 * chars.size(), m_nChars + text.size()));
        const size_t length = WidenInto(chars.data() + m_nChars, text);
        const Span span{Index(m_nChars), Index(length)};
        m_nChars += length;
        return span;
    }

    XmlOutline& m_outline;
    const int m_nDepth;
    size_t m_nChars = 0;           // the units of m_chars written
    std::vector<uint32_t> m_open;  // the kept elements being read
    int m_nSkipped = 0;            // open elements below the depth
};

XmlOutline XmlOutline::Read(XmlReader& reader, const void* data, size_t size, int depth) {
    XmlOutline outline;
    CBuilder builder(outline, depth, size);
    reader.Read(data, size, builder);
    builder.Finish();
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
    std::u16string name(m_pOutline->View(element.prefix));
    if (!name.empty())
        name += u':';
    name += m_pOutline->View(element.localName);
    return name;
}

size_t XmlOutlineElement::FindAttribute(std::u16string_view name) const {
    if (!m_pOutline)
        return std::u16string_view::npos;
    const XmlOutline::Element& element = m_pOutline->m_elements[m_nIndex];
    // Names are unique within an element: the first hit from anywhere is the one.
    for (uint32_t n = 0, i = m_nNextAttribute; n < element.nAttributes; ++n, ++i) {
        if (i >= element.nAttributes)
            i = 0;
        const XmlOutline::Attribute& attribute =
            m_pOutline->m_attributes[element.nFirstAttribute + i];
        if (IsName(m_pOutline->View(attribute.prefix), m_pOutline->View(attribute.localName),
                   name)) {
            m_nNextAttribute = i + 1;
            return element.nFirstAttribute + i;
        }
    }
    return std::u16string_view::npos;
}

bool XmlOutlineElement::HasAttribute(std::u16string_view name) const {
    return FindAttribute(name) != std::u16string_view::npos;
}

std::optional<std::u16string_view> XmlOutlineElement::AttributeView(
    std::u16string_view name) const {
    const size_t index = FindAttribute(name);
    if (index == std::u16string_view::npos)
        return std::nullopt;
    return m_pOutline->View(m_pOutline->m_attributes[index].value);
}

std::optional<std::u16string> XmlOutlineElement::Attribute(std::u16string_view name) const {
    const std::optional<std::u16string_view> value = AttributeView(name);
    return value ? std::optional<std::u16string>(std::in_place, *value) : std::nullopt;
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
    const std::vector<XmlOutline::Element>& elements = m_pOutline->m_elements;
    for (uint32_t i = m_nIndex + 1; i < elements[m_nIndex].nEnd; i = elements[i].nEnd) {
        if (name.empty() || IsName(m_pOutline->View(elements[i].prefix),
                                   m_pOutline->View(elements[i].localName), name))
            children.push_back(XmlOutlineElement(m_pOutline, i));
    }
    return children;
}

XmlOutlineElement XmlOutlineElement::FirstChild(std::u16string_view name) const {
    if (!m_pOutline)
        return {};
    const std::vector<XmlOutline::Element>& elements = m_pOutline->m_elements;
    for (uint32_t i = m_nIndex + 1; i < elements[m_nIndex].nEnd; i = elements[i].nEnd) {
        if (name.empty() || IsName(m_pOutline->View(elements[i].prefix),
                                   m_pOutline->View(elements[i].localName), name))
            return XmlOutlineElement(m_pOutline, i);
    }
    return {};
}

std::u16string XmlOutlineElement::Text() const {
    if (!m_pOutline)
        return {};
    const uint32_t text = m_pOutline->m_elements[m_nIndex].nText;
    return text == 0 ? std::u16string() : m_pOutline->m_texts[text - 1];
}

}  // namespace plat
