/*
 * Converts between the UTF-16 texts of the interface and libxml2's UTF-8 trees. Lookups compare
 * qualified names directly in the tree; edits check new names and clean texts before libxml2
 * stores them. A parse runs in a reusable context, takes ownership of the resulting tree, then
 * refuses it for a DOCTYPE, a namespace fault or a missing root. Serialisation tries
 * AppendDocumentXml first and falls back to libxml2's saver. An XmlDocument owns its tree while
 * elements are bare pointers into it, so an element must not be used after its document or its
 * node is freed.
 */
#include "platform/Xml.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "platform/Text.h"
#include "platform/XmlParseScope.h"
#include "platform/XmlWriter.h"

namespace plat {
namespace {

// ---- owning holders for libxml2 objects ----

struct XmlCharFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharFree>;

struct ParserCtxtFree {
    void operator()(xmlParserCtxt* p) const { xmlFreeParserCtxt(p); }
};
using ParserCtxtPtr = std::unique_ptr<xmlParserCtxt, ParserCtxtFree>;

struct BufferFree {
    void operator()(xmlBuffer* p) const { xmlBufferFree(p); }
};
using BufferPtr = std::unique_ptr<xmlBuffer, BufferFree>;

// The pointer is good only while `s` is alive and unchanged. A temporary lasts to the end of the
// full expression, enough for the libxml2 calls here, which copy what they keep.
const xmlChar* X(const std::string& s) {
    return reinterpret_cast<const xmlChar*>(s.c_str());
}
const char* C(const xmlChar* s) {
    return reinterpret_cast<const char*>(s);
}

std::u16string FromXml(const xmlChar* s) {
    return s ? Utf8ToUtf16(C(s)) : std::u16string();
}

std::string NameUtf8(std::u16string_view name) {
    return Utf16ToUtf8(name);
}

// A name to look for, as UTF-8: short ASCII names (every name the library looks up) are held
// in place, so a lookup allocates nothing.
class CWantedName {
  public:
    explicit CWantedName(std::u16string_view name) {
        // Below 0x80 one UTF-16 unit is one UTF-8 byte, so up to 48 units fit, with no terminator
        // needed. A longer or non-ASCII name is converted into m_long.
        if (name.size() <= sizeof m_inline &&
            std::all_of(name.begin(), name.end(), [](char16_t c) { return c < 0x80; })) {
            for (size_t i = 0; i < name.size(); ++i)
                m_inline[i] = static_cast<char>(name[i]);
            m_view = std::string_view(m_inline, name.size());
        } else {
            m_long = NameUtf8(name);
            m_view = m_long;
        }
    }
    // m_view points into this object's own m_inline or m_long, so a copied view would still look
    // at the source's storage.
    CWantedName(const CWantedName&) = delete;
    CWantedName& operator=(const CWantedName&) = delete;
    std::string_view view() const { return m_view; }

  private:
    char m_inline[48];
    std::string m_long;
    std::string_view m_view;
};

// Names of new elements and attributes: the DOM refuses what is not an XML name, so what
// it writes always parses again.
const std::string& CheckedName(const std::string& utf8) {
    // xmlValidateName gives 0 for a valid name. The result is the argument itself, so it must not
    // be kept longer than the string passed in.
    if (utf8.empty() || xmlValidateName(X(utf8), 0) != 0) {
        throw std::invalid_argument("not an XML name: " + utf8);
    }
    return utf8;
}

// Character data: everything XML 1.0 cannot carry becomes U+FFFD. Lone surrogates are
// replaced by the UTF-8 conversion itself; the controls and the two non-characters here.
bool IsCarriedUnit(char16_t ch) {
    const bool control = ch < 0x20 && ch != u'\t' && ch != u'\n' && ch != u'\r';
    return !control && ch != 0xFFFE && ch != 0xFFFF;
}

std::string CharDataUtf8(std::u16string_view text) {
    std::u16string clean(text);
    for (char16_t& ch : clean) {
        if (!IsCarriedUnit(ch))
            ch = 0xFFFD;
    }
    return Utf16ToUtf8(clean);
}

// "prefix:local" for namespaced nodes, else the local name.
std::string QualifiedName(const xmlChar* name, const xmlNs* ns) {
    std::string result;
    if (ns && ns->prefix) {
        result = C(ns->prefix);
        result += ':';
    }
    if (name)
        result += C(name);
    return result;
}

// Whether "prefix:local" (or "local" without a prefix) is `wanted`, without building it.
// Whether a NUL-terminated name begins with `wanted`; `*out_pRest` is where it goes on.
bool StartsWith(const char* name, std::string_view wanted, const char** out_pRest) {
    for (const char c : wanted) {
        if (*name == '\0' || *name != c)
            return false;
        ++name;
    }
    *out_pRest = name;
    return true;
}

bool QualifiedNameIs(const xmlChar* name, const xmlNs* ns, std::string_view wanted) {
    const char* rest = nullptr;
    if (ns && ns->prefix) {
        const std::string_view prefix(C(ns->prefix));
        // With prefix "x" and wanted "x:item", size 6 exceeds 1, "x" matches and index 1 is the
        // colon, which leaves "item" for the local name. The size test comes first to keep that
        // index in range.
        if (wanted.size() <= prefix.size() || wanted.substr(0, prefix.size()) != prefix ||
            wanted[prefix.size()] != ':')
            return false;
        wanted.remove_prefix(prefix.size() + 1);
    }
    // The name must end where `wanted` does, or "item" would match "items". A node without a
    // prefix is compared with the entire `wanted`, colon included.
    return StartsWith(name ? C(name) : "", wanted, &rest) && *rest == '\0';
}

bool NameIs(const xmlNode* node, std::string_view name) {
    return QualifiedNameIs(node->name, node->ns, name);
}

bool IsElement(const xmlNode* node) {
    return node && node->type == XML_ELEMENT_NODE;
}

xmlAttr* FindAttribute(xmlNode* node, std::string_view name) {
    // A null node has no attributes, which lets HasAttribute and Attribute pass an empty view on
    // unguarded.
    if (!node)
        return nullptr;
    for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
        if (QualifiedNameIs(attr->name, attr->ns, name))
            return attr;
    }
    return nullptr;
}

// The text of an attribute: read in place when it is one text node (as parsed values are).
std::u16string AttributeText(xmlAttr* attr) {
    const xmlNode* child = attr->children;
    if (!child)
        return std::u16string();
    if (!child->next && child->type == XML_TEXT_NODE)
        return FromXml(child->content);
    XmlCharPtr value(xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr)));
    return FromXml(value.get());
}

std::vector<std::string> SplitPath(std::u16string_view path) {
    std::vector<std::string> steps;
    size_t start = 0;
    // The last step sets end to path.size(), so start passes it by one and the loop ends.
    // "a//./b/" gives "a" and "b"; an empty path gives no steps.
    while (start <= path.size()) {
        size_t end = path.find(u'/', start);
        if (end == std::u16string_view::npos)
            end = path.size();
        const std::u16string_view step = path.substr(start, end - start);
        if (!step.empty() && step != u".")
            steps.push_back(NameUtf8(step));
        start = end + 1;
    }
    return steps;
}

// Depth-first over the matching children, so the first hit is the first in document order.
xmlNode* FindSteps(xmlNode* from, const std::vector<std::string>& steps, size_t index,
                   size_t count) {
    // Every step has matched. With a count of 0 this is `from` at once, which is why an empty path
    // or "." finds the element itself.
    if (index == count)
        return from;
    for (xmlNode* child = from->children; child; child = child->next) {
        if (IsElement(child) && NameIs(child, steps[index])) {
            // A child that matches this step but lacks the rest does not end the search: if only
            // the second of two "a" children holds "b", "a/b" fails in the first and goes on to
            // the second.
            if (xmlNode* hit = FindSteps(child, steps, index + 1, count))
                return hit;
        }
    }
    return nullptr;
}

xmlNode* NewChild(xmlNode* parent, const std::string& name) {
    // The node gets no namespace, and a name such as "p:item" is stored whole. NameIs still finds
    // it, as there is no separate prefix to compare.
    xmlNode* child = xmlNewDocNode(parent->doc, nullptr, X(CheckedName(name)), nullptr);
    if (!child)
        throw std::bad_alloc();
    xmlAddChild(parent, child);
    return child;
}

// Drops steps from the end until a search succeeds, then appends the missing elements on the way
// back. For "a/b/c" with just "a" present, counts 3 and 2 miss, count 1 finds "a", and "b" and
// then "c" are created. Each shorter path is searched afresh from `from`, so siblings of the same
// name are all considered.
xmlNode* FindOrCreateSteps(xmlNode* from, const std::vector<std::string>& steps, size_t count) {
    if (xmlNode* hit = FindSteps(from, steps, 0, count))
        return hit;
    // count > 0 here: the empty path always finds `from`.
    xmlNode* parent = FindOrCreateSteps(from, steps, count - 1);
    return NewChild(parent, steps[count - 1]);
}

std::string FormatDouble(double value) {
    char buffer[64];
    // std::to_chars writes no terminator, so the string is cut at result.ptr. The shortest form of
    // a double takes at most 24 characters, such as "-2.2250738585072014e-308", so the buffer
    // cannot run out.
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

std::string FormatInt(int64_t value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// Serialises a whole document (with the declaration) or one node (without) as UTF-8.
std::string SaveToString(xmlDoc* doc, xmlNode* node) {
    BufferPtr buffer(xmlBufferCreate());
    if (!buffer)
        throw std::bad_alloc();
    const int options = node ? XML_SAVE_NO_DECL : 0;
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), "UTF-8", options);
    if (!save)
        throw std::runtime_error("cannot create XML serialiser");
    const long written = node ? xmlSaveTree(save, node) : xmlSaveDoc(save, doc);
    // Closing flushes what the saver still holds, so it must come before the buffer is read. It
    // also frees `save`, and its result is kept because a late write can fail there.
    const int closed = xmlSaveClose(save);
    if (written < 0 || closed < 0)
        throw std::runtime_error("XML serialisation failed");
    return std::string(C(xmlBufferContent(buffer.get())),
                       static_cast<size_t>(xmlBufferLength(buffer.get())));
}

// ---- parsing ----

// Well-formedness only: no validation, no DTD loading, no entity substitution, no network.
// Names go to the document's own dictionary (see GiveParseItsDictionary).
// Short texts are kept inside their nodes (the tree's own functions know them there; this
// wrapper never writes into a text node).
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

}  // namespace

bool XmlCarriesText(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t ch = text[i];
        // A high surrogate needs a low one right after it, and then both units are passed: 0xD83D
        // 0xDE00 is carried, 0xD83D alone is not. A low surrogate met outside such a pair is
        // therefore a lone one.
        if (ch >= 0xD800 && ch <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if ((ch >= 0xDC00 && ch <= 0xDFFF) || !IsCarriedUnit(ch)) {
            return false;
        }
    }
    return true;
}

void XmlInitialize() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// ---- XmlElement ----

std::u16string XmlElement::Name() const {
    return m_node ? Utf8ToUtf16(QualifiedName(m_node->name, m_node->ns)) : std::u16string();
}

std::u16string XmlElement::LocalName() const {
    return m_node && m_node->name ? FromXml(m_node->name) : std::u16string();
}

XmlElement XmlElement::Find(std::u16string_view path) const {
    if (!m_node)
        return {};
    const auto steps = SplitPath(path);
    return XmlElement(FindSteps(m_node, steps, 0, steps.size()));
}

XmlElement XmlElement::FindOrCreate(std::u16string_view path) {
    if (!m_node)
        throw std::logic_error("FindOrCreate on an empty XML element");
    const auto steps = SplitPath(path);
    return XmlElement(FindOrCreateSteps(m_node, steps, steps.size()));
}

std::vector<XmlElement> XmlElement::Children(std::u16string_view name) const {
    std::vector<XmlElement> result;
    if (!m_node)
        return result;
    // `wanted` points into this holder, which therefore has to be a named local that lasts through
    // the loop.
    const CWantedName wantedName(name);
    const std::string_view wanted = wantedName.view();
    for (xmlNode* child = m_node->children; child; child = child->next) {
        if (IsElement(child) && (wanted.empty() || NameIs(child, wanted))) {
            result.emplace_back(child);
        }
    }
    return result;
}

XmlElement XmlElement::FirstChild(std::u16string_view name) const {
    if (!m_node)
        return {};
    const CWantedName wantedName(name);
    const std::string_view wanted = wantedName.view();
    for (xmlNode* child = m_node->children; child; child = child->next) {
        if (IsElement(child) && (wanted.empty() || NameIs(child, wanted))) {
            return XmlElement(child);
        }
    }
    return {};
}

XmlElement XmlElement::Parent() const {
    // The root's parent is the document node, not an element, so the root gives an empty view.
    return (m_node && IsElement(m_node->parent)) ? XmlElement(m_node->parent) : XmlElement();
}

XmlElement XmlElement::AppendChild(std::u16string_view name) {
    if (!m_node)
        throw std::logic_error("AppendChild on an empty XML element");
    return XmlElement(NewChild(m_node, NameUtf8(name)));
}

void XmlElement::Remove() {
    if (!m_node)
        return;
    // Unlinking comes first because xmlFreeNode does not take the node out of its parent's and
    // siblings' links. Only this view is cleared; other views of the element or of anything below
    // it must not be used afterwards.
    xmlUnlinkNode(m_node);
    xmlFreeNode(m_node);
    m_node = nullptr;
}

bool XmlElement::HasAttribute(std::u16string_view name) const {
    return FindAttribute(m_node, CWantedName(name).view()) != nullptr;
}

std::optional<std::u16string> XmlElement::Attribute(std::u16string_view name) const {
    xmlAttr* attr = FindAttribute(m_node, CWantedName(name).view());
    if (!attr)
        return std::nullopt;
    return AttributeText(attr);
}

std::u16string XmlElement::AttributeOr(std::u16string_view name,
                                       std::u16string_view fallback) const {
    auto value = Attribute(name);
    return value ? std::move(*value) : std::u16string(fallback);
}

void XmlElement::SetAttribute(std::u16string_view name, std::u16string_view value) {
    if (!m_node)
        throw std::logic_error("SetAttribute on an empty XML element");
    const std::string utf8Name = NameUtf8(name);
    const std::string utf8Value = CharDataUtf8(value);
    // xmlSetProp and xmlSetNsProp take the value as plain text; the serialiser escapes it.
    xmlAttr* done;
    // An existing attribute is rewritten under its own namespace and local name, so a prefixed one
    // is replaced and not added a second time. Only a new attribute needs its name checked.
    if (xmlAttr* existing = FindAttribute(m_node, utf8Name)) {
        done = xmlSetNsProp(m_node, existing->ns, existing->name, X(utf8Value));
    } else {
        done = xmlSetProp(m_node, X(CheckedName(utf8Name)), X(utf8Value));
    }
    if (!done)
        throw std::bad_alloc();
}

void XmlElement::SetAttribute(std::u16string_view name, int64_t value) {
    SetAttribute(name, Utf8ToUtf16(FormatInt(value)));
}

void XmlElement::SetAttribute(std::u16string_view name, double value) {
    SetAttribute(name, Utf8ToUtf16(FormatDouble(value)));
}

void XmlElement::SetAttribute(std::u16string_view name, bool value) {
    SetAttribute(name, std::u16string_view(value ? u"true" : u"false"));
}

void XmlElement::RemoveAttribute(std::u16string_view name) {
    if (xmlAttr* attr = FindAttribute(m_node, CWantedName(name).view()))
        xmlRemoveProp(attr);
}

std::vector<std::pair<std::u16string, std::u16string>> XmlElement::Attributes() const {
    std::vector<std::pair<std::u16string, std::u16string>> result;
    if (!m_node)
        return result;
    // libxml2 keeps namespace declarations in a separate list of the node, so the xmlns entries of
    // a parsed document are not returned.
    for (xmlAttr* attr = m_node->properties; attr; attr = attr->next) {
        XmlCharPtr value(xmlNodeGetContent(reinterpret_cast<xmlNode*>(attr)));
        result.emplace_back(Utf8ToUtf16(QualifiedName(attr->name, attr->ns)), FromXml(value.get()));
    }
    return result;
}

std::u16string XmlElement::Text() const {
    if (!m_node)
        return {};
    XmlCharPtr content(xmlNodeGetContent(m_node));
    return FromXml(content.get());
}

void XmlElement::SetText(std::u16string_view text) {
    if (!m_node)
        throw std::logic_error("SetText on an empty XML element");
    xmlNodeSetContent(m_node, nullptr);  // frees the old content
    if (text.empty())
        return;
    // xmlNodeSetContent would read "&...;" as references: the text node takes it verbatim.
    xmlNode* node = xmlNewDocText(m_node->doc, X(CharDataUtf8(text)));
    if (!node)
        throw std::bad_alloc();
    xmlAddChild(m_node, node);
}

std::u16string XmlElement::Xml() const {
    if (!m_node)
        return {};
    return Utf8ToUtf16(SaveToString(m_node->doc, m_node));
}

// ---- XmlDocument ----

void XmlDocument::Free::operator()(_xmlDoc* doc) const {
    // Frees the entire tree, and with it the target of every XmlElement taken from the document.
    xmlFreeDoc(doc);
}

XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() = default;
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;

XmlDocument XmlDocument::Create(std::u16string_view rootName) {
    XmlInitialize();
    // `result` owns the document from here on, so a refused root name below frees it during the
    // throw.
    XmlDocument result(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!result.m_doc)
        throw std::bad_alloc();
    xmlNode* root =
        xmlNewDocNode(result.m_doc.get(), nullptr, X(CheckedName(NameUtf8(rootName))), nullptr);
    if (!root)
        throw std::bad_alloc();
    xmlDocSetRootElement(result.m_doc.get(), root);
    return result;
}

XmlDocument XmlDocument::Parse(const void* data, size_t size) {
    XmlParser parser;
    return parser.Parse(data, size);
}

// ---- XmlParser ----

void XmlParser::Free::operator()(_xmlParserCtxt* ctxt) const {
    xmlFreeParserCtxt(ctxt);
}

XmlParser::XmlParser() = default;
XmlParser::~XmlParser() = default;

XmlDocument XmlDocument::ParseText(std::u16string_view text) {
    XmlParser parser;
    return parser.ParseText(text);
}

XmlDocument XmlParser::Parse(const void* data, size_t size) {
    return Parse(data, size, 0);
}

XmlDocument XmlParser::ParseText(std::u16string_view text) {
    // Already decoded: the bytes are UTF-8 whatever the declaration names.
    const std::string utf8 = Utf16ToUtf8(text);
    return Parse(utf8.data(), utf8.size(), XML_PARSE_IGNORE_ENC);
}

XmlDocument XmlParser::Parse(const void* data, size_t size, int extraOptions) {
    CheckParseInput(size);
    // The context is created on first use and kept for later parses; after a failed parse it is
    // gone and made anew here.
    if (!m_ctxt) {
        m_ctxt.reset(xmlNewParserCtxt());
        if (!m_ctxt)
            throw std::bad_alloc();
    }
    xmlParserCtxt* const ctxt = m_ctxt.get();
    // A dictionary is supplied for each parse, as the successful path below releases it again. If
    // that fails, the context is dropped and the next call starts with a fresh one.
    if (!GiveParseItsDictionary(ctxt)) {
        m_ctxt.reset();
        throw std::bad_alloc();
    }
    SetParseHandlers(*ctxt->sax);

    XmlParseOutcome state;
    _xmlDoc* parsed = nullptr;
    {
        const XmlParseScope scope(ctxt, state);
        // The options decide entity substitution, DTD loading and validation (all off),
        // whatever defaults the host process gave libxml2. A document that is not
        // well-formed comes back as none.
        parsed = xmlCtxtReadMemory(ctxt, static_cast<const char*>(data), static_cast<int>(size),
                                   nullptr, nullptr, kParseOptions | extraOptions);
    }
    // Ownership is taken before the checks, so each throw below also frees the refused tree.
    XmlDocument result(parsed);
    // Read before xmlCtxtReset, which sets the flag back to well-formed, and before the context
    // may be destroyed.
    const bool namespacesWellFormed = ctxt->nsWellFormed != 0;
    // The context keeps a copy of the input until it is reset; one whose parse failed is not
    // used again.
    xmlCtxtReset(ctxt);
    // `ctxt` is a dead pointer after the first branch, so nothing below may use it.
    if (!parsed)
        m_ctxt.reset();
    else
        ReleaseParseDictionary(ctxt);
    const xmlDoc* doc = result.m_doc.get();

    // Tested before the general failure, so a DOCTYPE gets its own message even when the parse
    // gave no tree. The tree's subsets are looked at too, for a document that comes back with one
    // while the flag is unset.
    if (state.refusedDtd || (doc && (doc->intSubset || doc->extSubset))) {
        throw XmlParseError("document type declarations are not accepted");
    }
    // An undeclared prefix is a namespace fault, which libxml2 keeps apart; the reference DOM
    // refuses it like any other.
    if (!doc || !namespacesWellFormed || !xmlDocGetRootElement(doc)) {
        throw XmlParseError(state.firstError.empty() ? "malformed document" : state.firstError);
    }
    return result;
}

XmlDocument XmlDocument::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw XmlParseError("cannot open " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throw XmlParseError("cannot read " + path);
    return Parse(bytes.str());
}

XmlElement XmlDocument::Root() const {
    return m_doc ? XmlElement(xmlDocGetRootElement(m_doc.get())) : XmlElement();
}

XmlElement XmlDocument::ReplaceRoot(std::u16string_view rootName) {
    if (!m_doc)
        throw std::logic_error("ReplaceRoot on an empty XML document");
    xmlNode* root =
        xmlNewDocNode(m_doc.get(), nullptr, X(CheckedName(NameUtf8(rootName))), nullptr);
    if (!root)
        throw std::bad_alloc();
    // xmlDocSetRootElement hands back the old root unlinked but not freed, so it is freed here and
    // views into it end. The new name was checked earlier, so a refused one leaves the document as
    // it was.
    if (xmlNode* old = xmlDocSetRootElement(m_doc.get(), root))
        xmlFreeNode(old);
    return XmlElement(root);
}

std::string XmlDocument::Serialize() const {
    if (!m_doc)
        return {};
    std::string bytes;
    // On false, whatever `bytes` holds is dropped and libxml2's saver writes the document from the
    // start.
    if (AppendDocumentXml(m_doc.get(), bytes))
        return bytes;
    return SaveToString(m_doc.get(), nullptr);
}

std::string XmlDocument::LibxmlSerializationForTesting() const {
    if (!m_doc)
        return {};
    return SaveToString(m_doc.get(), nullptr);
}

namespace {
// Write callback for xmlSaveToIO. An exception must not pass through libxml2's C frames, so a
// failed insert becomes -1, which reports a write error to the saver.
int AppendToBytes(void* context, const char* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    try {
        const auto* bytes = reinterpret_cast<const uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + length);  // one block copy
    } catch (...) {
        return -1;
    }
    return length;
}
}  // namespace

void XmlDocument::AppendSerialization(std::vector<uint8_t>& io_bytes) const {
    // The fallback appends to the same vector, so it relies on AppendDocumentXml leaving io_bytes
    // unchanged when it returns false. An empty document adds nothing.
    if (!m_doc || AppendDocumentXml(m_doc.get(), io_bytes))
        return;
    xmlSaveCtxt* save = xmlSaveToIO(&AppendToBytes, nullptr, &io_bytes, "UTF-8", 0);
    if (!save)
        throw std::runtime_error("cannot create XML serialiser");
    const long written = xmlSaveDoc(save, m_doc.get());
    const int closed = xmlSaveClose(save);
    if (written < 0 || closed < 0)
        throw std::runtime_error("XML serialisation failed");
}

XmlDocument XmlDocument::Clone() const {
    if (!m_doc)
        return {};
    // The 1 asks for a recursive copy. Views taken from the original keep pointing into the
    // original.
    XmlDocument copy(xmlCopyDoc(m_doc.get(), 1));
    if (!copy.m_doc)
        throw std::bad_alloc();
    return copy;
}

}  // namespace plat
