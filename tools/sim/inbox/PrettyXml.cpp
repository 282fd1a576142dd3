/*
 * Lays out XML for reading and escapes text for markup. PrettyXml parses the document, and Write
 * prints the element tree recursively, converting names and values from UTF-16 to UTF-8.
 */
#include "PrettyXml.h"

#include <vector>

#include "platform/Text.h"
#include "platform/Xml.h"

namespace sim::inbox {
namespace {

std::string Escape(std::u16string_view text) {
    return EscapeMarkup(plat::Utf16ToUtf8(text));
}

constexpr size_t kLineWidth = 100;

// True for empty text as well, so an element with nothing but white space is written as an empty
// one.
bool Blank(std::u16string_view text) {
    return text.find_first_not_of(u" \t\r\n") == std::u16string_view::npos;
}

void Write(const plat::XmlElement& element, int depth, std::string& out) {
    const std::string indent(static_cast<size_t>(depth) * 2, ' ');
    const std::string name = plat::Utf16ToUtf8(element.Name());
    std::vector<std::string> attributes;
    // Counts the indent, "<" and the name, then a space and the escaped text of each attribute:
    // "job" at depth 1 starts at 6, and a="1" brings it to 12.
    size_t width = indent.size() + name.size() + 1;
    for (const auto& [attribute, value] : element.Attributes()) {
        attributes.push_back(plat::Utf16ToUtf8(attribute) + "=\"" + Escape(value) + "\"");
        width += attributes.back().size() + 1;
    }
    // A long start tag has one attribute per line, below the element's name.
    const std::string separator = width > kLineWidth ? "\n" + indent + "    " : " ";
    out += indent + "<" + name;
    for (const std::string& attribute : attributes)
        out += separator + attribute;
    const std::vector<plat::XmlElement> children = element.Children();
    if (children.empty()) {
        const std::u16string text = element.Text();
        if (Blank(text)) {
            out += "/>\n";
            return;
        }
        out += ">" + Escape(text) + "</" + name + ">\n";
        return;
    }
    out += ">\n";
    for (const plat::XmlElement& child : children)
        Write(child, depth + 1, out);
    out += indent + "</" + name + ">\n";
}

}  // namespace

std::string EscapeMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each character of the input is looked at once, so the "&" of an inserted reference is not
    // escaped again.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string PrettyXml(std::string_view document) {
    try {
        const plat::XmlDocument parsed = plat::XmlDocument::Parse(document);
        // Names UTF-8 whatever the input declared, because Write produces UTF-8. If anything
        // throws midway, the partial output is dropped and the input returned.
        std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        Write(parsed.Root(), 0, out);
        return out;
    } catch (const std::exception&) {
        return std::string(document);
    }
}

}  // namespace sim::inbox
