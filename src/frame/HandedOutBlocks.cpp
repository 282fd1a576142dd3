/*
 * Keeps ownership of each block given to the host in a list under the API lock, until the host
 * returns its start address or everything is dropped at once.
 */
#include "frame/HandedOutBlocks.h"

#include <algorithm>
#include <utility>

#include "frame/LibraryState.h"

std::byte* CHandedOutBlocks::Add(Block in_block) {
    // Read before the move below, which leaves in_block null.
    std::byte* pStart = in_block.get();
    plat::CAutoLock lock(ApiLock());
    m_blocks.push_back(std::move(in_block));
    return pStart;
}

bool CHandedOutBlocks::Release(const void* in_pStart) {
    if (in_pStart == nullptr)
        return false;
    // Declared before the lock because locals are destroyed in reverse order.
    Block released;  // freed once the lock is left
    plat::CAutoLock lock(ApiLock());
    const auto found = std::find_if(m_blocks.begin(), m_blocks.end(), [&](const Block& block) {
        return static_cast<const void*>(block.get()) == in_pStart;
    });
    if (found == m_blocks.end())
        return false;
    released = std::move(*found);
    m_blocks.erase(found);
    return true;
}

void CHandedOutBlocks::ReleaseAll() {
    std::vector<Block> released;  // freed once the lock is left
    plat::CAutoLock lock(ApiLock());
    released.swap(m_blocks);
}

size_t CHandedOutBlocks::Count() {
    plat::CAutoLock lock(ApiLock());
    return m_blocks.size();
}
