// What the in-process proofer simulator saw of the library on one of its TCP services, for
// tests that check what the library sent: the messages in order, the file blocks, and the
// connections that started and ended. The simulator records only while RecordTraffic(true).
// For the folders that link the simulator (tools/sim).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Simulator.h"

namespace tavrin_test {

struct SimMessage {
    int nConnection = 0;  // the simulator's number of the connection it came on
    msg::MessageHeader header;
    std::string body;  // the XML text (empty for a bare message)
};

class SimTraffic {
  public:
    using Event = sim::TrafficEvent;
    using Events = std::vector<sim::TrafficEvent>;

    // `where` names the service as the simulator does ("Ctrl CSD", "Ctrl/Prf DFE"); empty:
    // every service.
    SimTraffic(const sim::Simulator& simulator, std::string where)
        : m_simulator(simulator), m_where(std::move(where)) {}

    Events All() const { return Of(m_simulator.Traffic()); }

    // The messages received, the goodbyes left out unless asked for.
    std::vector<SimMessage> Messages(bool withGoodbyes = false) const {
        return MessagesIn(All(), withGoodbyes);
    }
    // The messages and file blocks of one connection, in their order.
    Events OfConnection(int connection) const { return CarriedBy(All(), connection); }
    // The same, once at least `count` of them have arrived (what arrived by the time-out).
    Events OfConnection(int connection, size_t count, int timeoutMs = 10000) const {
        (void)Wait([&](const Events& e) { return CarriedBy(e, connection).size() >= count; },
                   timeoutMs);
        return OfConnection(connection);
    }
    int Accepted() const { return Count(All(), Event::Kind::kConnected); }
    int Closed() const { return Count(All(), Event::Kind::kClosed); }
    // The number of the newest connection (0 when there is none).
    int Newest() const {
        int newest = 0;
        for (const Event& event : All())
            newest = std::max(newest, event.connection);
        return newest;
    }

    // Wait until at least `count` messages (the goodbyes left out) have arrived, until at
    // least `count` connections have ended, until exactly `count` are open, or until one
    // connection has ended.
    bool WaitForMessages(size_t count, int timeoutMs = 10000) const {
        return Wait([&](const Events& e) { return MessagesIn(e, false).size() >= count; },
                    timeoutMs);
    }
    bool WaitForClosed(int count, int timeoutMs = 10000) const {
        return Wait([&](const Events& e) { return Count(e, Event::Kind::kClosed) >= count; },
                    timeoutMs);
    }
    bool WaitForOpen(int count, int timeoutMs = 10000) const {
        return Wait(
            [&](const Events& e) {
                return Count(e, Event::Kind::kConnected) - Count(e, Event::Kind::kClosed) == count;
            },
            timeoutMs);
    }
    bool WaitForEnd(int connection, int timeoutMs = 10000) const {
        return Wait(
            [&](const Events& events) {
                return std::any_of(events.begin(), events.end(), [&](const Event& e) {
                    return e.connection == connection && e.kind == Event::Kind::kClosed;
                });
            },
            timeoutMs);
    }

  private:
    Events Of(Events events) const {
        if (!m_where.empty())
            std::erase_if(events, [&](const Event& e) { return e.where != m_where; });
        return events;
    }
    static Events CarriedBy(Events events, int connection) {
        std::erase_if(events, [&](const Event& event) {
            return event.connection != connection || event.kind == Event::Kind::kConnected ||
                   event.kind == Event::Kind::kClosed;
        });
        return events;
    }
    static std::vector<SimMessage> MessagesIn(const Events& events, bool withGoodbyes) {
        std::vector<SimMessage> messages;
        for (const Event& event : events) {
            if (event.kind == Event::Kind::kMessage &&
                (withGoodbyes || event.header.type != msg::kTypeQUIT))
                messages.push_back(SimMessage{event.connection, event.header, event.bytes});
        }
        return messages;
    }
    static int Count(const Events& events, Event::Kind kind) {
        return static_cast<int>(std::count_if(events.begin(), events.end(),
                                              [&](const Event& e) { return e.kind == kind; }));
    }
    // `done` sees this service's part of the record (the simulator holds its lock meanwhile).
    template <class Done>
    bool Wait(Done&& done, int timeoutMs) const {
        return m_simulator.WaitForTraffic([&](const Events& events) { return done(Of(events)); },
                                          timeoutMs);
    }

    const sim::Simulator& m_simulator;
    std::string m_where;
};

}  // namespace tavrin_test
