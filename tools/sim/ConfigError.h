// The error of a configuration file or a control command, and the attribute readers that
// raise it. Every message names the element it is about.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/Xml.h"

namespace sim {

class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "Controller 'Lab'" style label of an element, for messages.
std::string Describe(const plat::XmlElement& element);

// Throws when the element carries an attribute that is not in the list.
void CheckAttributes(const plat::XmlElement& element,
                     std::initializer_list<std::u16string_view> allowed);
// Throws when the element has a child that is not in the list.
void CheckChildren(const plat::XmlElement& element,
                   std::initializer_list<std::u16string_view> allowed);

std::optional<std::string> TextAttribute(const plat::XmlElement& element, std::u16string_view name);
std::string RequiredText(const plat::XmlElement& element, std::u16string_view name);
// Integers within [low, high]; booleans "true"/"false"/"1"/"0".
std::optional<int64_t> IntAttribute(const plat::XmlElement& element, std::u16string_view name,
                                    int64_t low, int64_t high);
bool BoolAttribute(const plat::XmlElement& element, std::u16string_view name, bool fallback);

}  // namespace sim
