// A received XML document laid out for people: one element per line, indented by depth.
#pragma once

#include <string>
#include <string_view>

namespace sim::inbox {

// The text with &, <, >, " and ' written as character references, fit for XML and HTML
// text and attribute values.
std::string EscapeMarkup(std::string_view text);

// The document indented two spaces per level, attributes on the element's line (one per
// line below it when the line would be longer than 100 characters), the text
// of an element without element children on its line. Text that does not parse as a
// document comes back as it is.
std::string PrettyXml(std::string_view document);

}  // namespace sim::inbox
