// CXmlParserPool: the parser contexts that the process's connections share. A receive thread
// borrows one for each message it parses and gives it back at once, so a connection waiting
// for its next message holds none, and a context is set up only when more messages are parsed
// at the same moment than before. A context is never let go on a thread that then waits for
// its next message (the allocator would keep that memory for that thread alone), unless more
// are given back than the pool keeps.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/Xml.h"

class CXmlParserPool {
  public:
    // One parser, borrowed from the pool (or set up) for as long as the lease lives.
    class CLease {
      public:
        CLease();
        ~CLease();
        CLease(const CLease&) = delete;
        CLease& operator=(const CLease&) = delete;

        plat::XmlParser& operator*() { return *m_pParser; }
        plat::XmlParser* operator->() { return m_pParser.get(); }

      private:
        std::unique_ptr<plat::XmlParser> m_pParser;
    };

    // How many idle parsers the pool keeps; one given back beyond that is let go.
    static size_t MaxIdle();
    static size_t IdleCountForTesting();
};
