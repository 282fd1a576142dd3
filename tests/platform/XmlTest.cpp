/*
 * Tests the XML document and element classes: parsing, path look-up, editing and serialising. Most
 * tests build or parse a document, change it through XmlElement views into its tree, and compare
 * the serialised bytes or a second parse of them. Input that is malformed or carries a DOCTYPE
 * must end in XmlParseError, with nothing printed to stderr. Element views may be empty: reading
 * one gives empty results, while changing it throws.
 */
#include "platform/Xml.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <thread>
#include <vector>

#include "common/DecimalCommaLocale.h"
#include "common/TempDir.h"
#include "platform/Text.h"

namespace {

using plat::XmlDocument;
using plat::XmlElement;
using plat::XmlParseError;

// Goes through the serialised bytes, so a check on the result covers escaping and encoding and not
// just the tree in memory.
XmlDocument Reparse(const XmlDocument& doc) {
    return XmlDocument::Parse(doc.Serialize());
}

TEST(XmlDocumentTest, WellFormedDocumentRoundTrips) {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Response status=\"ok\"><Proofer friendlyName=\"P1\"/>"
        "<MediaConfigurations><MediaConfiguration id=\"1\">first</MediaConfiguration>"
        "<MediaConfiguration id=\"2\"><![CDATA[x<y]]></MediaConfiguration>"
        "</MediaConfigurations><!-- note --></Response>";
    const XmlDocument doc = XmlDocument::Parse(text);
    const std::string out = doc.Serialize();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << out;

    const XmlDocument again = XmlDocument::Parse(out);
    // Serialising must be stable: a second pass over its own output changes nothing.
    EXPECT_EQ(again.Serialize(), out);
    const XmlElement root = again.Root();
    EXPECT_EQ(root.Name(), u"Response");
    EXPECT_EQ(root.Attribute(u"status"), u"ok");
    const auto configurations = root.Find(u"MediaConfigurations").Children(u"MediaConfiguration");
    ASSERT_EQ(configurations.size(), 2u);
    EXPECT_EQ(configurations[0].Text(), u"first");
    EXPECT_EQ(configurations[1].AttributeOr(u"id", u""), u"2");
    // The content of a CDATA section reads as ordinary text.
    EXPECT_EQ(configurations[1].Text(), u"x<y");
}

TEST(XmlDocumentTest, CreatedDocumentCarriesTheDeclaration) {
    const XmlDocument doc = XmlDocument::Create(u"ProoferCapabilitiesRequest");
    // The exact form: a line break after the declaration, an empty root written as one tag, and a
    // line break at the end.
    EXPECT_EQ(doc.Serialize(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProoferCapabilitiesRequest/>\n");
}

TEST(XmlDocumentTest, MalformedInputIsRefused) {
    // The explicit length 8 keeps the NUL inside the text. The C3 byte starts a two-byte UTF-8
    // sequence, but a less-than sign follows it. The last row names an encoding that does not
    // exist.
    const std::vector<std::string> cases = {
        "",
        "   ",
        "plain text",
        "<a>",
        "<a></b>",
        "<a x='1' x='2'/>",
        "<a/><b/>",
        "<a/>trailing",
        "<p:a/>",
        "<a>&undefined;</a>",
        "<a>\x01</a>",
        std::string("<a>\0</a>", 8),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3</a>",
        "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><a/>",
    };
    for (const auto& input : cases) {
        try {
            XmlDocument::Parse(input);
            // Reached when Parse did not throw; the loop goes on, so one run lists all the inputs
            // that were wrongly accepted.
            ADD_FAILURE() << "accepted: " << input;
        } catch (const XmlParseError& e) {
            EXPECT_STRNE(e.what(), "") << input;
        }
    }
}

// libxml2 writes errors to stderr by default; here they must travel in the exception alone.
TEST(XmlDocumentTest, ParseErrorsAreNotPrintedByTheParser) {
    testing::internal::CaptureStderr();
    EXPECT_THROW(XmlDocument::Parse("<a><b></a>"), XmlParseError);
    EXPECT_THROW(XmlDocument::Parse("<!DOCTYPE a><a/>"), XmlParseError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XmlDocumentTest, ErrorMessageNamesTheFault) {
    try {
        XmlDocument::Parse("<a>\n<b></c></a>");
        FAIL() << "accepted";
    } catch (const XmlParseError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("line 2"), std::string::npos) << message;
    }
}

// A DOCTYPE is refused as such, whether or not it declares entities.
TEST(XmlDocumentTest, DocumentTypeDeclarationsAreRefused) {
    tavrin_test::TempDir folder;
    // The file really exists, so an external entity that was resolved would bring its content into
    // the document and show in the failure output.
    const std::string secret = folder / "secret.txt";
    tavrin_test::WriteTextFile(secret, "SECRET-CONTENT");

    // The declaration is also refused after a comment and with an empty subset. In the nested case
    // each of nine levels repeats the one below ten times, which would make 10^9 copies of a
    // three-letter text, so the refusal has to come before any expansion.
    const std::vector<std::string> cases = {
        "<!DOCTYPE a><a/>",
        "<?xml version=\"1.0\"?><!-- before --><!DOCTYPE a []><a/>",
        "<!DOCTYPE a [<!ENTITY e \"text\">]><a>&e;</a>",
        // billion laughs
        "<!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
        "<!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">"
        "<!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">"
        "<!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">"
        "<!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">"
        "<!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">"
        "]><lolz>&lol9;</lolz>",
        // external entity
        "<!DOCTYPE a [<!ENTITY xxe SYSTEM \"file://" + secret + "\">]><a>&xxe;</a>",
        // parameter entity pulling in an external subset
        "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]><a/>",
        // external subset only
        "<!DOCTYPE a SYSTEM \"file://" + secret + "\"><a/>",
    };
    for (const auto& input : cases) {
        try {
            const XmlDocument doc = XmlDocument::Parse(input);
            ADD_FAILURE() << "accepted: " << input << "\n" << doc.Serialize();
        } catch (const XmlParseError&) {
        }
    }
}

// Missing steps of the path are created and existing ones reused.
TEST(XmlElementTest, FindOrCreateFollowsRelativePaths) {
    XmlDocument doc = XmlDocument::Create(u"Root");
    XmlElement root = doc.Root();
    EXPECT_FALSE(root.Find(u"A/B/C"));
    // A dot and an empty path both mean the element itself. Comparing node() checks that two views
    // refer to the same node, not merely to equal content.
    EXPECT_EQ(root.Find(u".").node(), root.node());
    EXPECT_EQ(root.Find(u"").node(), root.node());

    XmlElement c = root.FindOrCreate(u"A/B/C");
    ASSERT_TRUE(c);
    EXPECT_EQ(c.Name(), u"C");
    EXPECT_EQ(root.FindOrCreate(u"A/B/C").node(), c.node());
    // Dots inside a path are skipped, so this finds the existing B and adds nothing.
    EXPECT_EQ(root.FindOrCreate(u"./A/./B").node(), c.Parent().node());
    // A is there already, so only D is created, as a sibling of B.
    XmlElement d = root.FindOrCreate(u"A/D");
    EXPECT_EQ(d.Parent().node(), c.Parent().Parent().node());
    EXPECT_EQ(root.Children().size(), 1u);
    EXPECT_EQ(doc.Serialize(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root><A><B><C/></B><D/></A></Root>\n");
}

// A path is searched across all branches: if one matching element has no continuation, its next
// sibling is tried.
TEST(XmlElementTest, FindTakesTheFirstMatchInDocumentOrder) {
    // The first a has no child b, so the look-up must go on to the second a and find id 2, not 3.
    XmlDocument doc = XmlDocument::Parse("<r><a/><a><b id=\"2\"/></a><a><b id=\"3\"/></a></r>");
    XmlElement root = doc.Root();
    EXPECT_EQ(root.Find(u"a/b").Attribute(u"id"), u"2");
    // Must find that same b before creating anything; otherwise a new b would appear in the first,
    // empty a.
    EXPECT_EQ(root.FindOrCreate(u"a/b").Attribute(u"id"), u"2");
    EXPECT_EQ(root.Find(u"a/b").Parent().Parent().node(), root.node());
    // A single name matches direct children, and b is a grandchild.
    EXPECT_FALSE(root.Find(u"b"));
    // Nothing was created by the look-ups above.
    EXPECT_EQ(root.Children(u"a")[0].Children().size(), 0u);
}

// Names are matched with their prefix, so p:c and c are different children and p:k and k different
// attributes.
TEST(XmlElementTest, NamespacedNamesAreQualified) {
    XmlDocument doc =
        XmlDocument::Parse("<p:r xmlns:p=\"urn:x\" p:k=\"v\" k=\"w\"><p:c>t</p:c><c>u</c></p:r>");
    XmlElement root = doc.Root();
    EXPECT_EQ(root.Name(), u"p:r");
    EXPECT_EQ(root.Find(u"p:c").Text(), u"t");
    EXPECT_EQ(root.Find(u"c").Text(), u"u");
    EXPECT_EQ(root.Attribute(u"p:k"), u"v");
    EXPECT_EQ(root.Attribute(u"k"), u"w");
    // Changes the attribute that exists in the namespace; the two checks on the reparsed document
    // show that neither a duplicate nor the plain k was touched.
    root.SetAttribute(u"p:k", u"changed");
    EXPECT_EQ(Reparse(doc).Root().Attribute(u"p:k"), u"changed");
    EXPECT_EQ(Reparse(doc).Root().Attribute(u"k"), u"w");
}

TEST(XmlElementTest, MarkupCharactersSurviveARoundTrip) {
    // Besides the markup characters this holds a tab, a line feed and a carriage return. A parser
    // turns these into blanks in attribute values, and a bare carriage return in text into a line
    // feed, unless they are written as character references.
    const std::u16string nasty = u"He said \"hi\" & 'bye' <tag attr=\"1\"/> &amp; ]]> \t\n\r end";
    XmlDocument doc = XmlDocument::Create(u"Root");
    XmlElement root = doc.Root();
    root.SetAttribute(u"value", nasty);
    root.AppendChild(u"Text").SetText(nasty);

    const XmlDocument again = Reparse(doc);
    EXPECT_EQ(again.Root().Attribute(u"value"), nasty);
    EXPECT_EQ(again.Root().Find(u"Text").Text(), nasty);
    // The tag inside the text must stay text and not become a second child.
    EXPECT_EQ(again.Root().Children().size(), 1u) << doc.Serialize();
}

// Each UTF-16 unit that XML 1.0 forbids is replaced one for one, so the length stays the same.
TEST(XmlElementTest, CharactersXmlCannotCarryBecomeReplacementCharacters) {
    // Given as a list of units because it contains a zero. D800 is followed by a letter and DC00
    // preceded by one, so both are unpaired; the tab at the end is allowed and must survive.
    const std::u16string input{u'a',   0x0001, u'b',   0x0000, u'c',   0x001F,
                               0xD800, u'd',   0xDC00, 0xFFFE, 0xFFFF, 0x0009};
    const std::u16string expected{u'a',   0xFFFD, u'b',   0xFFFD, u'c',   0xFFFD,
                                  0xFFFD, u'd',   0xFFFD, 0xFFFD, 0xFFFD, 0x0009};
    XmlDocument doc = XmlDocument::Create(u"Root");
    doc.Root().SetAttribute(u"value", input);
    doc.Root().AppendChild(u"Text").SetText(input);

    const XmlDocument again = Reparse(doc);
    EXPECT_EQ(again.Root().Attribute(u"value"), expected);
    EXPECT_EQ(again.Root().Find(u"Text").Text(), expected);
}

TEST(XmlElementTest, NonAsciiTextRoundTripsAsUtf8) {
    const std::u16string text = u"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600";
    XmlDocument doc = XmlDocument::Create(u"Root");
    doc.Root().SetAttribute(u"name", text);
    doc.Root().SetText(text);
    const std::string bytes = doc.Serialize();
    // The literal is split before the e, since a hex escape would otherwise take that letter in as
    // another digit.
    EXPECT_NE(bytes.find("Gr\xC3\xBC\xC3\x9F"
                         "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"),
              std::string::npos)
        << bytes;

    const XmlDocument again = XmlDocument::Parse(bytes);
    EXPECT_EQ(again.Root().Attribute(u"name"), text);
    EXPECT_EQ(again.Root().Text(), text);
    // Xml() gives the characters themselves, not numeric references.
    EXPECT_NE(again.Root().Xml().find(text), std::u16string::npos);
}

TEST(XmlDocumentTest, DeclaredEncodingIsReadAndUtf8Written) {
    // In this encoding the single bytes E9 and FC stand for U+00E9 and U+00FC; output is UTF-8 and
    // its declaration says so, whatever the input declared.
    const XmlDocument doc =
        XmlDocument::Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"\xE9\">\xFC</a>");
    EXPECT_EQ(doc.Root().Attribute(u"v"), u"\u00E9");
    EXPECT_EQ(doc.Root().Text(), u"\u00FC");
    EXPECT_EQ(doc.Serialize(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a v=\"\xC3\xA9\">\xC3\xBC</a>\n");
}

TEST(XmlElementTest, NumbersAreWrittenLocaleIndependently) {
    tavrin_test::ScopedDecimalCommaLocale locale;
    // The test needs a locale with a decimal comma to prove anything, so it is skipped where none
    // can be set.
    if (!locale.active())
        GTEST_SKIP() << locale.why();
    XmlDocument doc = XmlDocument::Create(u"Root");
    XmlElement root = doc.Root();
    struct Case {
        double value;
        const char16_t* text;
    };
    // Doubles are written with as few digits as bring back the same value: 0.1 stays short, while
    // 0.1 + 0.2 needs 17 digits.
    const Case doubles[] = {{1.5, u"1.5"},
                            {0.1, u"0.1"},
                            {-2.0, u"-2"},
                            {1e21, u"1e+21"},
                            {0.1 + 0.2, u"0.30000000000000004"}};
    for (const auto& c : doubles) {
        root.SetAttribute(u"d", c.value);
        EXPECT_EQ(root.Attribute(u"d"), c.text);
    }
    root.SetAttribute(u"i", int64_t{-1234567});
    EXPECT_EQ(root.Attribute(u"i"), u"-1234567");
    // Above the int32_t maximum, so a detour through a signed 32-bit number would turn it
    // negative.
    root.SetAttribute(u"u", uint32_t{4000000000u});
    EXPECT_EQ(root.Attribute(u"u"), u"4000000000");
    // A bool must be written as a word and not be taken for an integer.
    root.SetAttribute(u"b", true);
    EXPECT_EQ(root.Attribute(u"b"), u"true");
    root.SetAttribute(u"b", false);
    EXPECT_EQ(root.Attribute(u"b"), u"false");
}

TEST(XmlElementTest, XmlAndTextOfOneElement) {
    XmlDocument doc = XmlDocument::Parse("<r><a x=\"1&amp;2\"><b>hi</b> <c>there</c></a><z/></r>");
    const XmlElement a = doc.Root().Find(u"a");
    EXPECT_EQ(a.Xml(), u"<a x=\"1&amp;2\"><b>hi</b> <c>there</c></a>");
    // Joins the text of all descendants in order, including the blank between the two children.
    EXPECT_EQ(a.Text(), u"hi there");
    EXPECT_EQ(doc.Root().Find(u"z").Xml(), u"<z/>");
    EXPECT_EQ(doc.Root().Find(u"z").Text(), u"");
}

TEST(XmlElementTest, EditingAttributesAndChildren) {
    XmlDocument doc = XmlDocument::Parse("<r a=\"1\" b=\"2\"><x/><y/><x>t</x></r>");
    XmlElement root = doc.Root();
    EXPECT_EQ(root.Children(u"x").size(), 2u);
    EXPECT_EQ(root.FirstChild().Name(), u"x");
    EXPECT_EQ(root.FirstChild(u"y").Name(), u"y");

    root.SetAttribute(u"a", u"one");
    root.RemoveAttribute(u"b");
    EXPECT_FALSE(root.HasAttribute(u"b"));
    EXPECT_EQ(root.AttributeOr(u"b", u"fallback"), u"fallback");
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {{u"a", u"one"}};
    EXPECT_EQ(root.Attributes(), expected);

    // Taken after the attribute edits but before the removals below, so it must show the former
    // and not the latter.
    XmlDocument copy = doc.Clone();
    XmlElement y = root.FirstChild(u"y");
    // Removing the element also empties the view it was called on, so y no longer refers to a
    // node.
    y.Remove();
    EXPECT_FALSE(y);
    // Setting an empty text removes the old one, and the element is written as a single empty tag.
    root.Children(u"x")[1].SetText(u"");
    EXPECT_EQ(root.Xml(), u"<r a=\"one\"><x/><x/></r>");
    EXPECT_EQ(copy.Root().Xml(), u"<r a=\"one\"><x/><y/><x>t</x></r>");
}

// Look-ups can be chained without a check at every step, since a miss reads as empty. Writing
// through a miss would lose data silently, so it throws.
TEST(XmlElementTest, EmptyViewsReadEmptyAndRefuseChanges) {
    XmlElement none;
    EXPECT_FALSE(none.Find(u"a"));
    EXPECT_EQ(none.Text(), u"");
    EXPECT_FALSE(none.Attribute(u"a"));
    EXPECT_THROW(none.SetAttribute(u"a", u"b"), std::logic_error);
    EXPECT_THROW(none.FindOrCreate(u"a"), std::logic_error);
    EXPECT_FALSE(XmlDocument().Root());
}

// A name that is not valid XML is refused with an exception; unlike a text, it is not repaired by
// replacement.
TEST(XmlElementTest, InvalidNamesAreRefused) {
    EXPECT_THROW(XmlDocument::Create(u""), std::invalid_argument);
    XmlDocument doc = XmlDocument::Create(u"Root");
    XmlElement root = doc.Root();
    EXPECT_THROW(root.AppendChild(u"a b"), std::invalid_argument);
    EXPECT_THROW(root.FindOrCreate(u"A/<B>"), std::invalid_argument);
    EXPECT_THROW(root.SetAttribute(u"1x", u"v"), std::invalid_argument);
    EXPECT_THROW(root.SetAttribute(u"x=\"", u"v"), std::invalid_argument);
    // The refused calls must have left a document that still parses.
    EXPECT_NO_THROW(XmlDocument::Parse(doc.Serialize()));
}

TEST(XmlDocumentTest, LoadReadsAFileAndReportsAMissingOne) {
    tavrin_test::TempDir folder;
    const std::string path = folder / "doc.xml";
    tavrin_test::WriteTextFile(path, "<a>x</a>");
    EXPECT_EQ(XmlDocument::Load(path).Root().Text(), u"x");
    // A missing file is reported with the same exception type as malformed content, so callers
    // need one handler.
    EXPECT_THROW(XmlDocument::Load(folder / "missing.xml"), XmlParseError);
}

// Threads with documents of their own must not disturb each other, neither in the trees nor in the
// error messages.
TEST(XmlDocumentTest, ThreadsParseAndBuildIndependently) {
    // libxml2 wants its global set-up done before several threads use it.
    plat::XmlInitialize();
    constexpr int kThreads = 4;
    // Sized in advance so that each thread writes to its own slot and needs no lock.
    std::vector<std::string> errors(kThreads);
    std::vector<std::u16string> texts(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([i, &errors, &texts] {
            for (int round = 0; round < 50; ++round) {
                XmlDocument doc = XmlDocument::Create(u"R");
                doc.Root().FindOrCreate(u"A/B").SetText(std::u16string(1, u'a' + i));
                texts[i] = Reparse(doc).Root().Text();
                try {
                    XmlDocument::Parse("<a>\n\n" + std::string(i + 1, '\n') + "</b>");
                } catch (const XmlParseError& e) {
                    errors[i] = e.what();
                }
            }
        });
    }
    // The results may be read only once all the threads have finished writing them.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(texts[i], std::u16string(1, u'a' + i));
        EXPECT_EQ(errors[i].rfind("line " + std::to_string(i + 4) + ":", 0), 0u) << errors[i];
    }
}

}  // namespace

namespace {

// Runs `body` with the process's stderr sent to a file and returns what was written.
template <class Body>
std::string CapturedStderr(Body&& body) {
    tavrin_test::TempDir dir;
    const std::string path = dir / "stderr.txt";
    // Text still buffered belongs to the real stderr and must go out before the switch.
    std::fflush(stderr);
    // Working on descriptor 2 itself also catches output written by libraries. The duplicate keeps
    // the original open so that it can be restored.
    const int saved = dup(2);
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 2);
    // Descriptor 2 keeps the file open after this.
    close(file);
    // The body has to handle its own exceptions, because the restoring steps follow it in plain
    // sequence.
    body();
    // Must run before the restore, or buffered output would miss the file.
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return tavrin_test::ReadTextFile(path);
}

TEST(XmlParseQuietly, EncodingFaultsNeverReachStderr) {
    // Bytes that are not valid in the declared encoding make libxml2 report an input
    // conversion error through its generic error output.
    const std::string bad =
        std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>") + "\xff\xfe\xd8" + "</a>";
    const std::string bad2 =
        std::string("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a>\x81\xff\x80</a>");
    // Whether Parse throws is left open here; the test is about the output alone.
    const std::string out = CapturedStderr([&] {
        for (const std::string& doc : {bad, bad2}) {
            try {
                (void)plat::XmlDocument::Parse(doc);
            } catch (const plat::XmlParseError&) {
            }
        }
    });
    EXPECT_EQ(out, "");
}

}  // namespace

TEST(XmlDocumentTest, TextParsingIgnoresTheEncodingItsDeclarationNames) {
    // A text already decoded: its declaration may name any encoding, also one the parser
    // would refuse for bytes.
    for (const std::u16string_view decl : {u"UTF-16", u"ISO-8859-1", u"no-such-encoding"}) {
        // The euro sign does not exist in ISO-8859-1, so the attribute survives only if the
        // declared encoding is ignored.
        const XmlDocument doc =
            XmlDocument::ParseText(u"<?xml version=\"1.0\" encoding=\"" + std::u16string(decl) +
                                   u"\"?><a x=\"\u00e4\u20ac\"/>");
        EXPECT_EQ(doc.Root().Attribute(u"x"), u"\u00e4\u20ac") << plat::Utf16ToUtf8(decl);
    }
    // Ignoring the encoding does not relax the rest: an unclosed element and an empty text are
    // still refused.
    EXPECT_THROW(XmlDocument::ParseText(u"<a>"), XmlParseError);
    EXPECT_THROW(XmlDocument::ParseText(u""), XmlParseError);
}

TEST(XmlDocumentTest, ReplacedRootTakesThePlaceOfTheOldOne) {
    XmlDocument doc = XmlDocument::Parse("<Other a=\"1\"><Child/></Other>");
    // The new root starts empty: neither the old attribute nor the old child is carried over, as
    // the serialised text shows.
    XmlElement root = doc.ReplaceRoot(u"ProofRequest");
    root.SetAttribute(u"b", u"2");
    EXPECT_EQ(doc.Root().Name(), u"ProofRequest");
    const std::string text = doc.Serialize();
    EXPECT_NE(text.find("<ProofRequest b=\"2\"/>"), std::string::npos) << text;
    EXPECT_EQ(text.find("Other"), std::string::npos) << text;
    XmlDocument empty;
    // There is no root to take the place of in an empty document, so the call throws.
    EXPECT_THROW(empty.ReplaceRoot(u"x"), std::logic_error);
}

TEST(XmlDocumentTest, LocalNameDropsThePrefix) {
    const XmlDocument doc =
        XmlDocument::Parse("<p:ProofResponse xmlns:p=\"urn:x\"><Proof/></p:ProofResponse>");
    EXPECT_EQ(doc.Root().Name(), u"p:ProofResponse");
    EXPECT_EQ(doc.Root().LocalName(), u"ProofResponse");
    EXPECT_EQ(doc.Root().FirstChild().LocalName(), u"Proof");
    // An empty view has an empty local name and does not throw.
    EXPECT_EQ(XmlElement().LocalName(), u"");
}

TEST(XmlDocumentTest, TextsXmlCannotCarryAreRecognised) {
    EXPECT_TRUE(plat::XmlCarriesText(u""));
    EXPECT_TRUE(plat::XmlCarriesText(u"tab\tline\ncr\r \u00e4 \U0001F600 \uFFFD"));
    // Control characters, the two noncharacters and unpaired surrogates, the last one followed by
    // a letter instead of a low surrogate.
    for (const std::u16string& text :
         {std::u16string(u"\x01"), std::u16string(u"a\x1F"), std::u16string(u"\uFFFE"),
          std::u16string(u"\uFFFF"), std::u16string(1, char16_t(0xD800)),
          std::u16string(1, char16_t(0xDC00)), std::u16string{char16_t(0xD800), u'a'}}) {
        EXPECT_FALSE(plat::XmlCarriesText(text));
        // What the DOM writes in their place.
        XmlDocument doc = XmlDocument::Create(u"a");
        XmlElement root = doc.Root();
        root.SetAttribute(u"x", text);
        // Writing replaces the forbidden units with U+FFFD, which XML can carry, so the text read
        // back passes the check that the original failed.
        EXPECT_TRUE(plat::XmlCarriesText(*Reparse(doc).Root().Attribute(u"x")));
    }
}
