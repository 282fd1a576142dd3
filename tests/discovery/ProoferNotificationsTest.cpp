// The registry's notification queues and its controller blacklist, without any thread.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/LogCapture.h"
#include "discovery/Proofers.h"
#include "frame/Logging.h"

namespace {

// Records the calls of both host callbacks in one sequence.
struct CallRecorder {
    std::vector<std::pair<char, std::u16string>> calls;  // 'c' changed, 'r' removed

    // The host interface takes a plain function and a context pointer, so the recorder is
    // recovered from the context. The name is copied into the pair.
    static void TAVRIN_CALL Changed(void* in_pContext, const char16_t* in_sName) {
        static_cast<CallRecorder*>(in_pContext)->calls.emplace_back('c', in_sName);
    }
    static void TAVRIN_CALL Removed(void* in_pContext, const char16_t* in_sName) {
        static_cast<CallRecorder*>(in_pContext)->calls.emplace_back('r', in_sName);
    }
};

using Calls = std::vector<std::pair<char, std::u16string>>;

class ProoferNotificationsTest : public ::testing::Test {
  protected:
    // Both callbacks share one recorder, which is what lets a test check the order between changed
    // and removed names.
    void SetUp() override {
        m_queue.SetChangedCallback(&CallRecorder::Changed, &m_recorder);
        m_queue.SetRemovedCallback(&CallRecorder::Removed, &m_recorder);
    }

    CProoferNotifications m_queue;
    CallRecorder m_recorder;
};

// A removed name is queued first on purpose: delivery goes by kind, then by queueing order, not by
// name or by overall arrival.
TEST_F(ProoferNotificationsTest, ChangedNamesComeFirstThenRemovedOnesEachInOrder) {
    m_queue.QueueRemoved(u"Lab/Old");
    m_queue.QueueChanged(u"Lab/B");
    m_queue.QueueChanged(u"Lab/A");
    m_queue.QueueRemoved(u"Lab/Gone");
    // A timeout of 0 only polls the event, so the test cannot hang if queueing failed to signal
    // it.
    EXPECT_EQ(plat::WaitForSingleObject(m_queue.PendingEvent(), 0), plat::WAIT_OBJECT_0);
    m_queue.Deliver(true);
    EXPECT_EQ(m_recorder.calls,
              (Calls{{'c', u"Lab/B"}, {'c', u"Lab/A"}, {'r', u"Lab/Old"}, {'r', u"Lab/Gone"}}));
    // Delivered once only.
    m_queue.Deliver(true);
    EXPECT_EQ(m_recorder.calls.size(), 4u);
}

// The request is matched without regard to case, and the host gets the queued spelling
// "Lab/Contone". Removed names are not filtered: "Lab/Halftone" was never requested, yet its
// removal is reported.
TEST_F(ProoferNotificationsTest, WhileDiscoveryIsDisabledOnlyRequestedNamesAreChanged) {
    m_queue.AddRequestedName(u"lab/contone");
    m_queue.QueueChanged(u"Lab/Halftone");
    m_queue.QueueChanged(u"Lab/Contone");
    m_queue.QueueRemoved(u"Lab/Halftone");
    m_queue.Deliver(false);
    EXPECT_EQ(m_recorder.calls, (Calls{{'c', u"Lab/Contone"}, {'r', u"Lab/Halftone"}}));
}

// A callback set after the first delivery does not bring "Lab/A" back. The missing changed
// callback does not hold up the removed one.
TEST_F(ProoferNotificationsTest, NamesQueuedWithoutACallbackAreDropped) {
    m_queue.SetChangedCallback(nullptr, nullptr);
    m_queue.QueueChanged(u"Lab/A");
    m_queue.QueueRemoved(u"Lab/B");
    m_queue.Deliver(true);
    m_queue.SetChangedCallback(&CallRecorder::Changed, &m_recorder);
    m_queue.Deliver(true);
    EXPECT_EQ(m_recorder.calls, (Calls{{'r', u"Lab/B"}}));
}

class ControllerBlacklistTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SetLoggingCallbackPair(&tavrin_test::LogCapture::Callback, &m_log);
        SetLoggingFlags(0);  // the entries are logged whatever the flags
    }
    // The logging callback is global and points at m_log, so it is detached before the fixture's
    // members are destroyed.
    void TearDown() override {
        SetLoggingCallbackPair(nullptr, nullptr);
        SetLoggingFlags(LOG_FLAGS_DEFAULT);
    }

    // Returns each captured line without its prefix, which ends at the first ": ", and expects
    // level 2 on every line.
    std::vector<std::string> LoggedMessages() const {
        std::vector<std::string> messages;
        for (const tavrin_test::LogLine& line : m_log.Lines()) {
            EXPECT_EQ(line.level, 2) << line.text;
            messages.push_back(line.text.substr(line.text.find(": ") + 2));
        }
        return messages;
    }

    tavrin_test::LogCapture m_log;
    CControllerBlacklist m_blacklist;
};

// Entries are sorted by character code, so "lab a" comes after all the capitalised names and is
// kept beside "Lab A". Contains compares whole names with case, so neither "LAB A" nor "Lab"
// matches.
TEST_F(ControllerBlacklistTest, EverySeparatorSplitsAndEmptyPiecesAreLeftOut) {
    m_blacklist.Assign(u"Lab B,Lab A;lab a:Lab C");
    EXPECT_EQ(m_blacklist.Entries(),
              (std::vector<std::u16string>{u"Lab A", u"Lab B", u"Lab C", u"lab a"}));
    EXPECT_EQ(LoggedMessages(), (std::vector<std::string>{"Blacklisted controller count = 4",
                                                          "Lab A", "Lab B", "Lab C", "lab a"}));
    EXPECT_TRUE(m_blacklist.Contains(u"Lab A"));
    EXPECT_FALSE(m_blacklist.Contains(u"LAB A"));
    EXPECT_FALSE(m_blacklist.Contains(u"Lab"));

    m_log.Clear();
    // Spaces are neither separators nor trimmed, so " Lab D " keeps both of its own. Assign
    // replaces the earlier entries instead of adding to them.
    m_blacklist.Assign(u";, Lab D ,,:");
    EXPECT_EQ(m_blacklist.Entries(), (std::vector<std::u16string>{u" Lab D "}));
    m_blacklist.Assign(u"");
    EXPECT_TRUE(m_blacklist.Entries().empty());
    // The log now holds the lines of two Assign calls; an empty list adds just its count line,
    // which is therefore the last.
    EXPECT_EQ(LoggedMessages().back(), "Blacklisted controller count = 0");
}

}  // namespace
