// CXmlParserPool: the parser contexts that the process's connections share (the document
// parsers, and the readers of pushed answers read without a document). A receive thread
// borrows one for each message it parses and gives it back at once, so a connection waiting
// for its next message holds none, and a context is set up only when more messages are parsed
// at the same moment than before. A context is never let go on a thread that then waits for
// its next message (the allocator would keep that memory for that thread alone), unless more
// are given back than the pool keeps.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/Xml.h"
#include "platform/XmlReader.h"

// TContext: plat::XmlParser or plat::XmlReader; each kind has a pool of its own.
template <class TContext>
class CXmlContextPool {
  public:
    // One context, borrowed from the pool (or set up) for as long as the lease lives.
    class CLease {
      public:
        CLease();
        ~CLease();
        CLease(const CLease&) = delete;
        CLease& operator=(const CLease&) = delete;

        TContext& operator*() { return *m_pContext; }
        TContext* operator->() { return m_pContext.get(); }

      private:
        std::unique_ptr<TContext> m_pContext;
    };

    // How many idle contexts the pool keeps; one given back beyond that is let go.
    static size_t MaxIdle();
    static size_t IdleCountForTesting();
};

using CXmlParserPool = CXmlContextPool<plat::XmlParser>;
using CXmlReaderPool = CXmlContextPool<plat::XmlReader>;

extern template class CXmlContextPool<plat::XmlParser>;
extern template class CXmlContextPool<plat::XmlReader>;
