// The parser pool of the connections: a parser given back is the one handed out next, however
// its last parse ended, and threads that borrow at the same time never share one.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "platform/Xml.h"
#include "transport/XmlParserPool.h"

namespace {

TEST(XmlParserPoolTest, AGivenBackParserIsHandedOutAgainAfterAFailedParse) {
    plat::XmlInitialize();
    {
        CXmlParserPool::CLease parser;
        const std::string broken = "<a><b></a>";
        EXPECT_THROW(parser->Parse(broken.data(), broken.size()), plat::XmlParseError);
    }
    const size_t idle = CXmlParserPool::IdleCountForTesting();
    ASSERT_GE(idle, 1u);
    CXmlParserPool::CLease again;  // from the pool, not set up anew
    EXPECT_EQ(CXmlParserPool::IdleCountForTesting(), idle - 1);
    const std::string text = "<a x=\"1\"/>";
    EXPECT_EQ(again->Parse(text.data(), text.size()).Root().AttributeOr(u"x", u""), u"1");
}

TEST(XmlParserPoolTest, ThreadsBorrowingAtOnceEachParseTheirOwnDocuments) {
    plat::XmlInitialize();
    constexpr int kThreads = 8;
    constexpr int kParses = 300;
    std::vector<std::vector<plat::XmlDocument>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &kept] {
            for (int i = 0; i < kParses; ++i) {
                const std::string text = "<t" + std::to_string(t) + " i=\"" + std::to_string(i) +
                                         "\"><child/></t" + std::to_string(t) + ">";
                CXmlParserPool::CLease parser;
                kept[t].push_back(parser->Parse(text.data(), text.size()));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Every document is whole after its parser went on to others.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(kept[t].size(), static_cast<size_t>(kParses));
        for (int i = 0; i < kParses; ++i) {
            const plat::XmlElement root = kept[t][i].Root();
            ASSERT_EQ(root.Name(), plat::Utf8ToUtf16("t" + std::to_string(t)));
            ASSERT_EQ(root.AttributeOr(u"i", u""), plat::Utf8ToUtf16(std::to_string(i)));
            ASSERT_TRUE(root.FirstChild(u"child"));
        }
    }
    const size_t idle = CXmlParserPool::IdleCountForTesting();
    EXPECT_GE(idle, 1u);
    EXPECT_LE(idle, CXmlParserPool::MaxIdle());
}

}  // namespace
