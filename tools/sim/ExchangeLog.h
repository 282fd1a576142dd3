// The simulator's activity log: one line per exchange, handed to a sink when one is set.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace sim {

class ExchangeLog {
  public:
    using Sink = std::function<void(const std::string&)>;
    void SetSink(Sink sink);
    void Write(const std::string& line);

  private:
    std::mutex m_mutex;
    Sink m_sink;
};

}  // namespace sim
