/*
 * Turns a parsed libxml2 tree into UTF-8 XML appended to a string or a byte vector, or reports
 * that it cannot. Both public functions go through one template, which notes the buffer's size,
 * runs the writer and cuts the buffer back to that size when the writer gives up. The writer
 * checks the document, puts the declaration, then walks the top-level nodes in turn. Names go out
 * as they are, while texts and attribute values pass through an escape table chosen at compile
 * time. Bytes are appended while checks are still running, so a refusal deep in the tree relies on
 * that cut.
 */
#include "platform/XmlWriter.h"

#include <libxml/globals.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstring>
#include <string_view>

namespace plat {
namespace {

// What a byte becomes in a text or in an attribute value; empty: itself.
struct EscapeTable {
    std::array<std::string_view, 256> replacement{};
};

// Both tables escape the carriage return, because a parser turns a literal one into a line feed
// when it normalises line ends. An attribute value needs three more: a parser turns a literal line
// feed or tab there into a space, and the double quote would end the value.
constexpr EscapeTable MakeEscapes(bool attribute) {
    EscapeTable table;
    table.replacement['<'] = "&lt;";
    table.replacement['>'] = "&gt;";
    table.replacement['&'] = "&amp;";
    table.replacement['\r'] = "&#13;";
    if (attribute) {
        table.replacement['\n'] = "&#10;";
        table.replacement['\t'] = "&#9;";
        table.replacement['"'] = "&quot;";
    }
    return table;
}

constexpr EscapeTable kTextEscapes = MakeEscapes(false);
constexpr EscapeTable kAttributeEscapes = MakeEscapes(true);

// How many bytes from `from` on are written as they are (up to `end`): sixteen at a time
// where the processor compares them at once, the rest one by one.
template <bool kAttribute>
const char* PlainRunEnd(const char* from, const char* end) {
    const EscapeTable& table = kAttribute ? kAttributeEscapes : kTextEscapes;
#if defined(__SSE2__)
    // The characters compared in this block must be the same set as the table's entries: one added
    // to the table alone would be passed over in the blocks of sixteen and caught only in the
    // tail.
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - from >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        __m128i special =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, lt), _mm_cmpeq_epi8(bytes, gt)),
                         _mm_or_si128(_mm_cmpeq_epi8(bytes, amp), _mm_cmpeq_epi8(bytes, cr)));
        if constexpr (kAttribute) {
            special = _mm_or_si128(
                special, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t'))),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
        }
        // One bit per byte, the lowest for the first, so counting trailing zeros finds the
        // earliest special byte: a block that starts with "ab&c&" and is plain after that sets
        // bits 2 and 4, and the result is from + 2.
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0)
            return from + __builtin_ctz(static_cast<unsigned>(mask));
        from += 16;
    }
#endif
    // char may be signed; without the cast a UTF-8 byte from 0x80 up could give a negative index.
    while (from != end && table.replacement[static_cast<uint8_t>(*from)].empty())
        ++from;
    return from;
}

// A null string becomes an empty view, since a string_view must not be built from a null pointer.
std::string_view View(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

template <class Bytes>
class CDocumentWriter {
  public:
    CDocumentWriter(const xmlDoc* doc, Bytes& out) : m_doc(doc), m_out(out) {}

    bool Write() {
        // Decided before a byte is put out. The document is read here without a test, so it must
        // not be null.
        if (m_doc->type != XML_DOCUMENT_NODE || m_doc->intSubset || m_doc->extSubset ||
            xmlSaveNoEmptyTags)
            return false;
        const std::string_view version = m_doc->version ? View(m_doc->version) : "1.0";
        // The version goes unescaped between double quotes, so a quote inside would end it early.
        if (version.find('"') != std::string_view::npos)
            return false;
        Put("<?xml version=\"");
        Put(version);
        Put("\" encoding=\"UTF-8\"");
        if (m_doc->standalone == 0)
            Put(" standalone=\"no\"");
        else if (m_doc->standalone == 1)
            Put(" standalone=\"yes\"");
        Put("?>\n");
        for (const xmlNode* child = m_doc->children; child; child = child->next) {
            if (!Subtree(child))
                return false;
            Put("\n");
        }
        return true;
    }

  private:
    void Put(std::string_view bytes) {
        // value_type is char for the string and uint8_t for the vector; the cast lets one insert
        // serve both.
        const auto* first = reinterpret_cast<const typename Bytes::value_type*>(bytes.data());
        m_out.insert(m_out.end(), first, first + bytes.size());
    }

    template <bool kAttribute>
    void PutEscaped(std::string_view text) {
        const EscapeTable& table = kAttribute ? kAttributeEscapes : kTextEscapes;
        const char* from = text.data();
        const char* const end = from + text.size();
        // Puts a plain run and one replacement by turns. For "a&b" that is "a", the replacement of
        // "&", then "b". A special last byte leads to one more round with an empty run, which ends
        // the loop.
        while (true) {
            const char* const special = PlainRunEnd<kAttribute>(from, end);
            Put(std::string_view(from, static_cast<size_t>(special - from)));
            if (special == end)
                return;
            Put(table.replacement[static_cast<uint8_t>(*special)]);
            from = special + 1;
        }
    }

    void PutName(const xmlChar* name, const xmlNs* ns) {
        if (ns && ns->prefix) {
            Put(View(ns->prefix));
            Put(":");
        }
        Put(View(name));
    }

    bool Namespaces(const xmlNs* ns) {
        for (; ns; ns = ns->next) {
            if (ns->type != XML_LOCAL_NAMESPACE || !ns->href)
                return false;
            const std::string_view href = View(ns->href);
            if (View(ns->prefix) == "xml" || href.find('"') != std::string_view::npos)
                return false;
            // Without a prefix the next Put adds nothing, and the result is the default
            // declaration, xmlns="...".
            Put(ns->prefix ? " xmlns:" : " xmlns");
            Put(View(ns->prefix));
            Put("=\"");
            Put(href);
            Put("\"");
        }
        return true;
    }

    bool Attributes(const xmlAttr* attr) {
        for (; attr; attr = attr->next) {
            if (!attr->name || attr->doc != m_doc)
                return false;
            Put(" ");
            PutName(attr->name, attr->ns);
            Put("=\"");
            // A value split over several text nodes is joined here, and an attribute without
            // children gets an empty value.
            for (const xmlNode* part = attr->children; part; part = part->next) {
                if (part->type != XML_TEXT_NODE)
                    return false;
                PutEscaped<true>(View(part->content));
            }
            Put("\"");
        }
        return true;
    }

    // The node and everything below it, without recursion (parsed documents may be deep).
    bool Subtree(const xmlNode* top) {
        // For an element a holding an empty b and the text x: opens a, goes down to b and closes
        // it at once, moves on to x, then climbs to a, puts its end tag and stops because a is
        // top.
        const xmlNode* node = top;
        while (true) {
            switch (node->type) {
                case XML_ELEMENT_NODE:
                    if (!node->name)
                        return false;
                    Put("<");
                    PutName(node->name, node->ns);
                    if (!Namespaces(node->nsDef) || !Attributes(node->properties))
                        return false;
                    if (node->children) {
                        Put(">");
                        node = node->children;
                        continue;
                    }
                    Put("/>");
                    break;
                case XML_TEXT_NODE:
                    // libxml2 marks an unescaped text by pointing its name at this shared string,
                    // so the address is compared and not the characters.
                    if (node->name == xmlStringTextNoenc)
                        return false;
                    PutEscaped<false>(View(node->content));
                    break;
                case XML_COMMENT_NODE:
                    // The content is not escaped, because XML recognises no references inside a
                    // comment.
                    if (node->content) {
                        Put("<!--");
                        Put(View(node->content));
                        Put("-->");
                    }
                    break;
                default:
                    return false;
            }
            // The node is written: on to the next one, closing the elements left behind.
            while (node != top && !node->next) {
                node = node->parent;
                if (!node || node->type != XML_ELEMENT_NODE)
                    return false;
                Put("</");
                PutName(node->name, node->ns);
                Put(">");
            }
            // Tested before next is followed: the siblings of top belong to the loop in Write,
            // which puts a line feed after each.
            if (node == top)
                return true;
            node = node->next;
        }
    }

    const xmlDoc* const m_doc;
    Bytes& m_out;
};

template <class Bytes>
bool AppendDocument(const _xmlDoc* doc, Bytes& io_out) {
    // What the buffer held before the call lies below this size and survives a refusal.
    const size_t before = io_out.size();
    if (CDocumentWriter<Bytes>(doc, io_out).Write())
        return true;
    io_out.resize(before);
    return false;
}

}  // namespace

bool AppendDocumentXml(const _xmlDoc* doc, std::string& io_out) {
    return AppendDocument(doc, io_out);
}

bool AppendDocumentXml(const _xmlDoc* doc, std::vector<uint8_t>& io_out) {
    return AppendDocument(doc, io_out);
}

}  // namespace plat
