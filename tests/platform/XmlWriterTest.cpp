// The DOM's own serialiser writes exactly the bytes libxml2's saver writes, for documents it
// writes itself and for those it leaves to libxml2, built or parsed.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/Xml.h"

namespace {

// Both ways of writing are held to one reference string. The vector starts with four bytes of its
// own, so the second check also proves that AppendSerialization adds at the end and leaves what
// the buffer already held.
void ExpectLibxmlBytes(const plat::XmlDocument& doc) {
    const std::string expected = doc.LibxmlSerializationForTesting();
    EXPECT_EQ(doc.Serialize(), expected);
    std::vector<uint8_t> bytes = {'h', 'e', 'a', 'd'};
    doc.AppendSerialization(bytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "head" + expected);
}

TEST(XmlWriterTest, BuiltDocumentsAreWrittenAsLibxmlWritesThem) {
    plat::XmlInitialize();
    // Mixes markup characters, quotes, line ends, characters of two, three and four UTF-8 bytes,
    // the CDATA end mark, and U+0001 and U+FFFE, which XML 1.0 does not allow. The test demands no
    // particular escape for them, just the same bytes from both writers.
    const std::u16string awkward = u"<a> & \"b\" 'c' \r\n\t \u00e4\u20ac\U0001F600 ]]> \x01 \xFFFE";
    std::vector<plat::XmlDocument> docs;
    docs.push_back(plat::XmlDocument::Create(u"Empty"));
    {
        plat::XmlDocument doc = plat::XmlDocument::Create(u"Request");
        doc.Root().SetAttribute(u"type", u"getProoferCapabilities");
        doc.Root().SetAttribute(u"awkward", awkward);
        doc.Root().SetAttribute(u"empty", u"");
        doc.Root().SetAttribute(u"number", 1.25);
        doc.Root().AppendChild(u"Text").SetText(awkward);
        // The one character that needs escaping follows 70000 plain ones, so an error in handling
        // a long run before an escape would show.
        doc.Root().AppendChild(u"Long").SetText(std::u16string(70000, u'x') + u"&");
        plat::XmlElement deep = doc.Root().FindOrCreate(u"a/b/c/d");
        deep.SetAttribute(u"k", u"v");
        deep.AppendChild(u"e");
        docs.push_back(std::move(doc));
    }
    for (const plat::XmlDocument& doc : docs)
        ExpectLibxmlBytes(doc);
}

TEST(XmlWriterTest, ParsedDocumentsAreWrittenAsLibxmlWritesThem) {
    plat::XmlInitialize();
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "<d" + std::to_string(i % 3) + ">";
    // Counts down so that the end tags mirror the start tags: the innermost element is number 199,
    // and 199 % 3 = 1, so the first end tag is d1.
    for (int i = 199; i >= 0; --i)
        deep += "</d" + std::to_string(i % 3) + ">";
    const std::vector<std::string> texts = {
        "<a/>",
        "<?xml version=\"1.0\" standalone=\"yes\"?><a/>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"no\"?><a x=\"\xE4\">\xE4</a>",
        "<?xml version=\"1.1\"?><a/>",
        "<!-- before --><a><!--inside-->t<b/></a><!-- after -->",
        "<a x=\"&#10;&#13;&#9;&quot;&lt;&gt;&amp;'\" y='\"'>&#13;&lt;&gt;&amp;\"'</a>",
        "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\" xmlns:q='urn:q' p:x=\"1\" q:y=\"2\"><p:c/></r>",
        "<a xml:lang=\"de\" xmlns:xml=\"http://www.w3.org/XML/1998/namespace\"/>",
        "<a>\n  <b>  spaced  </b>\n</a>",
        "<a><![CDATA[<raw> & ]]></a>",
        "<?pi data?><a><?inner x?></a>",
        deep,
    };
    // One parser reads all the texts in turn, so anything a document left behind in it could show
    // up in the next one.
    plat::XmlParser parser;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        ExpectLibxmlBytes(parser.Parse(text.data(), text.size()));
    }
}

TEST(XmlWriterTest, RandomDocumentsAreWrittenAsLibxmlWritesThem) {
    plat::XmlInitialize();
    std::mt19937 random(19);
    // The last emoji is spelled as two separate code units. Since text() draws single units, it
    // also produces halves of a surrogate pair standing alone or in the wrong order.
    const std::u16string alphabet = u"ab <>&\"'\r\n\t\u00e4\u20ac\xD83D\xDE00;#=";
    const auto text = [&] {
        // Lengths run from 0 to 39, so empty texts and empty attribute values occur too.
        std::u16string result(random() % 40, u' ');
        for (char16_t& c : result)
            c = alphabet[random() % alphabet.size()];
        return result;
    };
    for (int round = 0; round < 200; ++round) {
        plat::XmlDocument doc = plat::XmlDocument::Create(u"R");
        // Holds the elements that may still become parents. The "t" leaves are not added, because
        // a later child would mix with their text.
        std::vector<plat::XmlElement> elements = {doc.Root()};
        for (int i = 0; i < 12; ++i) {
            plat::XmlElement parent = elements[random() % elements.size()];
            switch (random() % 3) {
                case 0:
                    elements.push_back(parent.AppendChild(u"e" + std::u16string(1, u'a' + i)));
                    break;
                case 1:
                    // With just four possible names, an element can get the same attribute twice,
                    // which covers overwriting a value as well as adding one.
                    parent.SetAttribute(u"a" + std::u16string(1, u'a' + random() % 4), text());
                    break;
                default:
                    // A leaf: setting a text replaces what an element holds.
                    parent.AppendChild(u"t").SetText(text());
                    break;
            }
        }
        SCOPED_TRACE(round);
        ExpectLibxmlBytes(doc);
        // The same document read back and written again.
        const std::string bytes = doc.Serialize();
        ExpectLibxmlBytes(plat::XmlDocument::Parse(bytes));
    }
}

}  // namespace
