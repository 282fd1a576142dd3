// CHandedOutBlocks: the blocks of memory handed to the host (proofer lists, capabilities
// records) and not yet released, so that a release export frees only what the library handed
// out and TAVRIN_Shutdown frees whatever the host kept. Every member takes the API lock; a
// block is freed only once the lock has been left. Keep an instance in plat::NoDestructor: a
// host may release a block while the process exits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frame/Exception.h"
#include "frame/Logging.h"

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

// Builds a text-list record (a proofer list, a language list) as one zeroed block: the record,
// its pointer array right after it, then the NUL-terminated texts in list order. The block is
// recorded in `io_blocks`; the record is returned.
template <class Record>
Record* MakeTextListBlock(CHandedOutBlocks& io_blocks, const std::vector<std::u16string>& in_texts,
                          uint32_t Record::*in_countField,
                          const char16_t** Record::*in_arrayField) {
    const auto textBytes = [](const std::u16string& t) {
        return sizeof(char16_t) * (t.size() + 1);
    };
    const size_t nArrayOffset = sizeof(Record);
    const size_t nTextOffset = nArrayOffset + in_texts.size() * sizeof(const char16_t*);
    size_t nSize = nTextOffset;
    for (const std::u16string& sText : in_texts)
        nSize += textBytes(sText);

    CHandedOutBlocks::Block block;
    try {
        block = std::make_unique<std::byte[]>(nSize);  // zero-filled: every terminator is there
    } catch (const std::bad_alloc&) {
        throw TAVRIN_EXCEPTION(ERR_OUT_OF_MEMORY);
    }
    auto* pRecord = new (block.get()) Record{};
    auto* pArray = reinterpret_cast<const char16_t**>(block.get() + nArrayOffset);
    size_t nOffset = nTextOffset;
    for (size_t i = 0; i < in_texts.size(); ++i) {
        if (nOffset + textBytes(in_texts[i]) > nSize) {
            LOG_ERROR(u"Text list size mismatch. nSize=", static_cast<unsigned long>(nSize));
            throw TAVRIN_EXCEPTION(ERR_GENERAL).SetParam(0, u"Text list size mismatch");
        }
        auto* pText = reinterpret_cast<char16_t*>(block.get() + nOffset);
        std::copy(in_texts[i].begin(), in_texts[i].end(), pText);
        pArray[i] = pText;
        nOffset += textBytes(in_texts[i]);
    }
    pRecord->*in_countField = static_cast<uint32_t>(in_texts.size());
    pRecord->*in_arrayField = pArray;
    (void)io_blocks.Add(std::move(block));
    return pRecord;
}
