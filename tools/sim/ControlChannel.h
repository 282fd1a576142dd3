// The program's control channel: one command per line, each line one XML element, for
// example <SetSeq controller="Sim Lab 17" seq="7"/>. The reply is zero or more lines of
// output followed by "ok" or "error: " and the reason. Commands and their attributes are
// listed in README.md and in --help.
#pragma once

#include <string>
#include <string_view>

namespace sim {

class Simulator;

class ControlChannel {
  public:
    explicit ControlChannel(Simulator& simulator) : m_simulator(simulator) {}

    struct Reply {
        std::string text;  // ends with a newline
        bool quit = false;
    };
    Reply Execute(std::string_view line);

  private:
    std::string List() const;
    std::string ViolationLines() const;
    // The received proofs, of one controller or proofer when named.
    std::string ProofLines(const std::string& controller, const std::string& proofer) const;

    Simulator& m_simulator;
};

}  // namespace sim
