// CHandedOutBlocks: the blocks of memory handed to the host (proofer lists, capabilities
// records) and not yet released, so that a release export frees only what the library handed
// out and TAVRIN_Shutdown frees whatever the host kept. Every member takes the API lock; a
// block is freed only once the lock has been left. Keep an instance in plat::NoDestructor: a
// host may release a block while the process exits.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

class CHandedOutBlocks {
  public:
    using Block = std::unique_ptr<std::byte[]>;

    CHandedOutBlocks() = default;
    CHandedOutBlocks(const CHandedOutBlocks&) = delete;
    CHandedOutBlocks& operator=(const CHandedOutBlocks&) = delete;

    // Records the block as handed out; returns its start.
    std::byte* Add(Block in_block);
    // Frees the block that starts at `in_pStart`. A null, unknown or already released pointer
    // is ignored: false.
    bool Release(const void* in_pStart);
    // Frees every block still handed out.
    void ReleaseAll();
    // The number of blocks handed out and not yet released.
    size_t Count();

  private:
    std::vector<Block> m_blocks;  // guarded by the API lock
};
