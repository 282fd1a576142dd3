// The element-by-element checks of the documents clients send: required and allowed
// attributes, children in order, and the value forms (GUIDs in registry form, booleans,
// unsigned numbers, finite doubles, texts from a list). Shared by the document checks of
// both protocol generations.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "ProofRequestChecks.h"
#include "RequestChecks.h"
#include "platform/Text.h"
#include "platform/Xml.h"

namespace sim::checks::document {

using Names = std::initializer_list<std::u16string_view>;

inline std::string U8(std::u16string_view text) {
    return plat::Utf16ToUtf8(text);
}

// "<ProofRequest/ProofSettings/Caption>"
inline std::string PathOf(const plat::XmlElement& element) {
    std::u16string path;
    for (plat::XmlElement e = element; e; e = e.Parent())
        path = path.empty() ? e.Name() : e.Name() + u"/" + path;
    return "<" + U8(path) + ">";
}

inline bool Contains(Names names, std::u16string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

inline std::optional<uint64_t> Digits(std::u16string_view text, uint64_t limit) {
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    uint64_t value = 0;
    for (char16_t ch : text) {
        if (ch < u'0' || ch > u'9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(ch - u'0');
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

inline bool Near(double a, double b) {
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// False, with the problem noted, when the document's root element is not `name`.
inline bool RootIs(const plat::XmlElement& root, std::u16string_view name, Problems& problems) {
    if (root.Name() == name)
        return true;
    problems.push_back("the root element is <" + U8(root.Name()) + ">, not <" + U8(name) + ">");
    return false;
}

// Checks of one document; `strict` adds the checks of everything a client writes and
// nothing else (no unexpected attributes or children, children in order).
class Checker {
  public:
    Checker(Problems& problems, bool strict) : m_problems(problems), m_strict(strict) {}

    void Add(std::string text) { m_problems.push_back(std::move(text)); }
    bool Root(const plat::XmlElement& root, std::u16string_view name) {
        return RootIs(root, name, m_problems);
    }

    // The attributes the element must carry and, when strict, the only ones it may.
    void Attributes(const plat::XmlElement& element, Names required, Names optional = {}) {
        for (auto name : required) {
            if (!element.HasAttribute(name))
                Add(PathOf(element) + " lacks the attribute " + U8(name));
        }
        if (!m_strict)
            return;
        for (const auto& [name, value] : element.Attributes()) {
            if (!Contains(required, name) && !Contains(optional, name))
                Add(PathOf(element) + " carries an unexpected attribute " + U8(name));
        }
    }

    struct Child {
        std::u16string_view name;
        size_t min;
        size_t max;
    };
    // The element's children: each name between its counts; when strict, no other child
    // and the names in this order.
    void Children(const plat::XmlElement& element, std::initializer_list<Child> rules) {
        const auto children = element.Children();
        for (const Child& rule : rules) {
            const size_t count = element.Children(rule.name).size();
            if (count < rule.min)
                Add(PathOf(element) + " lacks <" + U8(rule.name) + ">");
            if (m_strict && count > rule.max)
                Add(PathOf(element) + " holds " + std::to_string(count) + " <" + U8(rule.name) +
                    ">, at most " + std::to_string(rule.max) + " belong there");
        }
        if (!m_strict)
            return;
        auto rule = rules.begin();
        for (const plat::XmlElement& child : children) {
            while (rule != rules.end() && rule->name != child.Name())
                ++rule;
            if (rule != rules.end())
                continue;
            const bool known = std::any_of(rules.begin(), rules.end(),
                                           [&](const Child& r) { return r.name == child.Name(); });
            Add(PathOf(element) + (known ? " holds <" + U8(child.Name()) + "> out of order"
                                         : " holds an unexpected <" + U8(child.Name()) + ">"));
            return;
        }
    }
    void NoElementChildren(const plat::XmlElement& element) { Children(element, {}); }

    std::optional<std::u16string> Value(const plat::XmlElement& element, std::u16string_view name) {
        return element.Attribute(name);
    }
    void Bad(const plat::XmlElement& element, std::u16string_view name, const std::u16string& value,
             const std::string& what) {
        Add(PathOf(element) + " " + U8(name) + " '" + U8(value) + "' is not " + what);
    }
    void Guid(const plat::XmlElement& element, std::u16string_view name) {
        if (auto v = Value(element, name); v && !IsRegistryGuid(*v))
            Bad(element, name, *v, "a GUID in registry form (braces, upper-case digits)");
    }
    std::optional<bool> Bool(const plat::XmlElement& element, std::u16string_view name) {
        const auto v = Value(element, name);
        if (!v)
            return std::nullopt;
        if (*v == u"true" || *v == u"false")
            return *v == u"true";
        Bad(element, name, *v, "true or false");
        return std::nullopt;
    }
    std::optional<uint64_t> Unsigned(const plat::XmlElement& element, std::u16string_view name,
                                     uint64_t limit = 0xFFFFFFFFu) {
        const auto v = Value(element, name);
        if (!v)
            return std::nullopt;
        const auto value = Digits(*v, limit);
        if (!value)
            Bad(element, name, *v, "an unsigned decimal number up to " + std::to_string(limit));
        return value;
    }
    std::optional<double> Double(const plat::XmlElement& element, std::u16string_view name) {
        const auto v = Value(element, name);
        if (!v)
            return std::nullopt;
        const auto value = plat::ParseDouble(*v);
        if (!value || !std::isfinite(*value)) {
            Bad(element, name, *v, "a finite decimal number");
            return std::nullopt;
        }
        return value;
    }
    void OneOf(const plat::XmlElement& element, std::u16string_view name, Names allowed) {
        const auto v = Value(element, name);
        if (!v || Contains(allowed, *v))
            return;
        std::string list;
        for (auto a : allowed)
            list += (list.empty() ? "" : ", ") + U8(a);
        Bad(element, name, *v, "one of " + list);
    }
    void Equals(const plat::XmlElement& element, std::u16string_view name,
                std::u16string_view expected) {
        if (auto v = Value(element, name); v && *v != expected)
            Bad(element, name, *v, "'" + U8(expected) + "'");
    }
    void NonEmpty(const plat::XmlElement& element, std::u16string_view name) {
        if (auto v = Value(element, name); v && v->empty())
            Add(PathOf(element) + " " + U8(name) + " is empty");
    }
    void Near(const plat::XmlElement& element, std::u16string_view name, double expected) {
        const auto value = Double(element, name);
        if (value && !document::Near(*value, expected))
            Add(PathOf(element) + " " + U8(name) + " is " + U8(*Value(element, name)) +
                ", expected " + plat::ToAscii(expected));
    }
    void Sequence(const plat::XmlElement& element, size_t index) {
        const auto value = Unsigned(element, u"sequence");
        if (value && *value != index)
            Add(PathOf(element) + " " + std::to_string(index + 1) + " has sequence " +
                std::to_string(*value) + " instead of " + std::to_string(index));
    }

  private:
    Problems& m_problems;
    bool m_strict;
};

// A "File" of a client's "Proof" (type "iprf"; "ClipRect" in `clipUnits`, the image over the
// media's resolution times `unitsPerInch`; "ImageResolution" the media's; "ImageSize" the
// proof's); `which` names it in the problems (" of file 0").
void CheckDataFile(Checker& c, const plat::XmlElement& file, const RequestFacts& facts,
                   std::u16string_view clipUnits, double unitsPerInch, const std::string& which);

// The "Proof" element of a pre-built request: its packet size (which sets the size of the
// raw blocks), rasters and pixels.
void ReadPrebuiltProof(Checker& c, const plat::XmlElement& proof, RequestFacts& out);

}  // namespace sim::checks::document
