/*
 * Converts rows of CMYK samples through a device link with LittleCMS. Create makes the table
 * together with its transforms for planar input; ConvertRow checks the row's descriptor, computes
 * the bytes it spans and asks Transform for the one that fits its layout and depth. Finished
 * transforms sit in four slots that threads read without locking; m_createLock is taken only when
 * a slot was found empty.
 */
#include "components/ColorTable.h"

#include <new>

#include "components/LcmsContext.h"
#include "support/DBUG_Functions.h"

namespace {

// Indexed by the layout: planar first, chunky second. The output is planar in both depths.
constexpr cmsUInt32Number kInputFormats[2] = {TYPE_CMYK_8_PLANAR, TYPE_CMYK_8};
constexpr cmsUInt32Number kOutputFormats[2] = {TYPE_CMYK_8_PLANAR, TYPE_CMYK_16_PLANAR};

}  // namespace

CColorTable::CColorTable(std::shared_ptr<CLcmsContext> in_context,
                         std::shared_ptr<const std::vector<uint8_t>> in_link)
    : m_context(std::move(in_context)), m_link(std::move(in_link)) {}

// Defined here because the unique_ptr members need the complete CLcmsTransform, which the header
// only declares.
CColorTable::~CColorTable() = default;

plat::HRESULT CColorTable::Create(std::shared_ptr<CLcmsContext> in_context,
                                  std::shared_ptr<const std::vector<uint8_t>> in_link,
                                  plat::CCountedRef<IColorTable>& out_table) {
    out_table.reset();
    plat::CCountedRef<CColorTable> table =
        MakeComponent<CColorTable>(std::move(in_context), std::move(in_link));
    if (!table)
        return plat::E_OUTOFMEMORY;
    // The transforms of the host's planar rows, made now: a link LittleCMS cannot use fails
    // here, and the transforms' tables are in place before the caller's row buffers (made
    // between rows, the 16-bit one was measured up to 15 % slower, by where it then lies).
    if (!table->Transform(false, false) || !table->Transform(false, true))
        return plat::E_FAIL;
    // Handed over only now, so out_table stays empty on every failure above.
    out_table = std::move(table);
    return plat::S_OK;
}

void* CColorTable::Transform(bool in_bChunky, bool in_b16Bit) {
    // Planar 8-bit is slot 0, planar 16-bit 1, chunky 8-bit 2 and chunky 16-bit 3.
    const size_t slot = (in_bChunky ? 2 : 0) + (in_b16Bit ? 1 : 0);
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // object behind it.
    if (CLcmsTransform* made = m_transforms[slot].load(std::memory_order_acquire))
        return made->Get();
    std::lock_guard<std::mutex> guard(m_createLock);
    // Another thread may have filled the slot while this one waited. Relaxed order is enough, as
    // the mutex orders the two.
    if (CLcmsTransform* made = m_transforms[slot].load(std::memory_order_relaxed))
        return made->Get();
    try {
        const CLcmsProfile link = CLcmsProfile::FromMemory(m_context, m_link->data(),
                                                           static_cast<uint32_t>(m_link->size()));
        if (!link)
            return nullptr;
        // Default flags: LittleCMS optimises the link and keeps its one-pixel cache.
        cmsHTRANSFORM transform =
            cmsCreateTransformTHR(m_context->Get(), link.Get(), kInputFormats[in_bChunky ? 1 : 0],
                                  nullptr, kOutputFormats[in_b16Bit ? 1 : 0], INTENT_PERCEPTUAL, 0);
        // The slot stays empty after a failure, so the next call for it tries again.
        if (!transform) {
            DBUG_RECORD(DBUG_LEVEL_ERROR, u"LittleCMS cannot make a transform of the colour table");
            return nullptr;
        }
        m_owned[slot] = std::make_unique<CLcmsTransform>(m_context, transform);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // Published last. A filled slot is never replaced, so the pointer stays valid as long as the
    // table.
    m_transforms[slot].store(m_owned[slot].get(), std::memory_order_release);
    return m_owned[slot]->Get();
}

plat::HRESULT CColorTable::ConvertRow(const SColorRowDescriptor& in_row, uint32_t in_nOutSize,
                                      uint8_t* out_pRow) {
    if (!out_pRow || !in_row.pInput || in_row.nRows != 1 || in_row.nInChannels != 4 ||
        in_row.nOutChannels != 4 || in_row.nWidth == 0)
        return plat::E_INVALIDARG;
    if (in_row.nOutFormat != kColorFormat8 && in_row.nOutFormat != kColorFormat16)
        return plat::E_INVALIDARG;
    const bool out16 = in_row.nOutFormat == kColorFormat16;
    // Held in 64 bits so that the products and sums below cannot wrap.
    const uint64_t width = in_row.nWidth;
    // Planes side by side without overlap, or the four samples of a pixel side by side.
    const bool chunky = in_row.nInPlaneStride < width && in_row.nInPlaneStride == 1;
    // A one-pixel row with stride 1 counts as planar; its four bytes lie the same way in both
    // layouts.
    if (!chunky && in_row.nInPlaneStride < width)
        return plat::E_INVALIDARG;
    const uint64_t outPlane = width * (out16 ? 2 : 1);
    // The last plane needs only its samples: width 100 at 16 bits with planes 256 bytes apart
    // takes 3 x 256 + 200 = 968 bytes.
    const uint64_t outSpan = 3 * uint64_t{in_row.nOutPlaneBytes} + outPlane;
    if (in_row.nOutPlaneBytes < outPlane || in_row.nOutRowBytes < outSpan || in_nOutSize < outSpan)
        return plat::E_INVALIDARG;
    const uint64_t inSpan = chunky ? 4 * width : 3 * uint64_t{in_row.nInPlaneStride} + width;
    // LittleCMS takes its strides as 32-bit numbers, so a longer span would be cut by the cast
    // below.
    if (inSpan > UINT32_MAX)
        return plat::E_INVALIDARG;
    void* transform = Transform(chunky, out16);
    if (!transform)
        return plat::E_FAIL;
    // For chunky input the descriptor's stride of 1 only marks the layout, so the row's span is
    // passed as the plane stride instead.
    cmsDoTransformLineStride(transform, in_row.pInput, out_pRow, in_row.nWidth, 1,
                             static_cast<cmsUInt32Number>(inSpan), in_row.nOutRowBytes,
                             chunky ? static_cast<cmsUInt32Number>(inSpan) : in_row.nInPlaneStride,
                             in_row.nOutPlaneBytes);
    return plat::S_OK;
}
