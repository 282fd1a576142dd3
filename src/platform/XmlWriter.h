// The DOM's own serialiser for whole documents: writes the bytes libxml2's saver writes for a
// document saved as UTF-8 without formatting (the declaration with version, encoding="UTF-8"
// and any standalone flag, the same escapes in texts and attribute values, empty elements as
// "<a/>", namespace declarations before the attributes, a line feed after every top-level
// node), straight into the caller's buffer and without an encoder pass.
//
// It knows elements, attributes, texts, comments and namespace declarations. A document with
// anything else (CDATA sections, entity references, processing instructions, unescaped
// texts, a document type, a version other than "1.0", a quote in a namespace name) or a
// process that asked libxml2 for other output (no empty tags) is left to libxml2: the
// functions return false and leave `io_out` as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _xmlDoc;

namespace plat {

bool AppendDocumentXml(const _xmlDoc* doc, std::string& io_out);
bool AppendDocumentXml(const _xmlDoc* doc, std::vector<uint8_t>& io_out);

}  // namespace plat
