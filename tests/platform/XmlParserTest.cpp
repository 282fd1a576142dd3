// One parser context for a stream of documents: every document is judged on its own (a fault
// or a refused DOCTYPE never spills into the next one), and documents outlive the parser;
// a serialisation appended to bytes is the serialisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/Xml.h"

namespace {

TEST(XmlParserTest, EachDocumentOfAStreamIsJudgedOnItsOwn) {
    plat::XmlInitialize();
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> stream = {
        {"<a x=\"1\"/>", true},
        {"<a><b></a>", false},
        {"<b/>", true},
        {"<!DOCTYPE d [<!ENTITY e \"x\">]><d>&e;</d>", false},
        {"<c>text</c>", true},
        {"<p:a/>", false},  // undeclared prefix
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><x/>", false},
        {std::string("\xFF\xFE<\0u\0/\0>\0", 10), true},  // UTF-16 with its byte order mark
        {"<last/>", true},
    };
    std::vector<plat::XmlDocument> kept;
    {
        plat::XmlParser parser;
        for (const Case& c : stream) {
            SCOPED_TRACE(c.text);
            if (c.accepted) {
                kept.push_back(parser.Parse(c.text.data(), c.text.size()));
                EXPECT_TRUE(kept.back().Root());
            } else {
                EXPECT_THROW(parser.Parse(c.text.data(), c.text.size()), plat::XmlParseError);
            }
        }
    }
    // The parser is gone; its documents are whole.
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept[0].Root().AttributeOr(u"x", u""), u"1");
    EXPECT_EQ(kept[2].Root().Text(), u"text");
    EXPECT_EQ(kept[3].Root().Name(), u"u");
    EXPECT_EQ(kept[4].Serialize(), plat::XmlDocument::Parse("<last/>").Serialize());
}

TEST(XmlParserTest, ManyDistinctNamesKeepParsing) {
    plat::XmlInitialize();
    plat::XmlParser parser;
    for (int i = 0; i < 10000; ++i) {
        const std::string text = "<n" + std::to_string(i) + " a" + std::to_string(i) + "=\"v\"/>";
        const plat::XmlDocument doc = parser.Parse(text.data(), text.size());
        ASSERT_EQ(doc.Root().Name(), plat::Utf8ToUtf16("n" + std::to_string(i)));
    }
}

}  // namespace

namespace {

TEST(XmlSerializeTest, AppendedSerialisationIsTheSerialisationAfterWhatWasThere) {
    plat::XmlInitialize();
    plat::XmlDocument doc = plat::XmlDocument::Create(u"Request");
    doc.Root().SetAttribute(u"name", u"a \"quoted\" <name> & \u00e4");
    doc.Root().AppendChild(u"Child").SetText(std::u16string(70000, u'x'));
    const std::string serialised = doc.Serialize();
    std::vector<uint8_t> bytes = {1, 2, 3};
    doc.AppendSerialization(bytes);
    ASSERT_EQ(bytes.size(), 3 + serialised.size());
    EXPECT_EQ(std::string(bytes.begin() + 3, bytes.end()), serialised);
    EXPECT_EQ(bytes[0], 1);
    // No document: nothing.
    plat::XmlDocument().AppendSerialization(bytes);
    EXPECT_EQ(bytes.size(), 3 + serialised.size());
}

}  // namespace
