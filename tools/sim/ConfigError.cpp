/*
 * Reads typed values from XML attributes and turns unexpected input into a ConfigError that says
 * where it was found. The check functions compare an element's attribute or child names with a
 * list, and the readers convert one attribute's text. Whichever function throws calls Describe for
 * the location, so the label is built only on failure. An absent attribute is an error only in
 * RequiredText.
 */
#include "ConfigError.h"

#include <algorithm>

#include "platform/Text.h"

namespace sim {

// Calls itself on the parent until there is none, so the path reads from the root down, as in
// "Simulator / Controller 'Sim Lab 16' / Proofer". Of the three keys, only the first one present
// is shown.
std::string Describe(const plat::XmlElement& element) {
    std::string text = plat::Utf16ToUtf8(element.Name());
    for (std::u16string_view key : {u"name", u"controller", u"exchange"}) {
        if (auto value = element.Attribute(key)) {
            text += " '" + plat::Utf16ToUtf8(*value) + "'";
            break;
        }
    }
    if (const plat::XmlElement parent = element.Parent())
        text = Describe(parent) + " / " + text;
    return text;
}

void CheckAttributes(const plat::XmlElement& element,
                     std::initializer_list<std::u16string_view> allowed) {
    for (const auto& [name, value] : element.Attributes()) {
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            throw ConfigError(Describe(element) + ": unknown attribute '" +
                              plat::Utf16ToUtf8(name) + "'");
        }
    }
}

// Looks at direct children only; deeper levels need a call of their own.
void CheckChildren(const plat::XmlElement& element,
                   std::initializer_list<std::u16string_view> allowed) {
    for (const plat::XmlElement& child : element.Children()) {
        const std::u16string name = child.Name();
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            throw ConfigError(Describe(element) + ": unexpected element <" +
                              plat::Utf16ToUtf8(name) + ">");
        }
    }
}

std::optional<std::string> TextAttribute(const plat::XmlElement& element,
                                         std::u16string_view name) {
    if (auto value = element.Attribute(name))
        return plat::Utf16ToUtf8(*value);
    return std::nullopt;
}

std::string RequiredText(const plat::XmlElement& element, std::u16string_view name) {
    auto value = TextAttribute(element, name);
    // Present but empty text is refused just like a missing attribute.
    if (!value || value->empty()) {
        throw ConfigError(Describe(element) + ": attribute '" + plat::Utf16ToUtf8(name) +
                          "' is required");
    }
    return *value;
}

std::optional<int64_t> IntAttribute(const plat::XmlElement& element, std::u16string_view name,
                                    int64_t low, int64_t high) {
    const auto text = element.Attribute(name);
    if (!text)
        return std::nullopt;
    // Text that is no number and a number out of range end in the same error; both limits are
    // themselves allowed.
    const auto value = plat::ParseInt(*text);
    if (!value || *value < low || *value > high) {
        throw ConfigError(Describe(element) + ": attribute '" + plat::Utf16ToUtf8(name) +
                          "' must be a number from " + std::to_string(low) + " to " +
                          std::to_string(high));
    }
    return value;
}

bool BoolAttribute(const plat::XmlElement& element, std::u16string_view name, bool fallback) {
    const auto text = element.Attribute(name);
    // The fallback covers only an absent attribute: an empty text or "True" throws below.
    if (!text)
        return fallback;
    if (*text == u"true" || *text == u"1")
        return true;
    if (*text == u"false" || *text == u"0")
        return false;
    throw ConfigError(Describe(element) + ": attribute '" + plat::Utf16ToUtf8(name) +
                      "' must be true or false");
}

}  // namespace sim
