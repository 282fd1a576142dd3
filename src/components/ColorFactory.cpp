/*
 * Reads ICC device links from byte streams, checks them and turns them into colour tables. Load
 * collects the whole stream and CheckLink names the fault of bytes it refuses; those that pass
 * become a CColorData. CreateColorTable hands that object's context and bytes on to
 * CColorTable::Create, where the transforms are made. The LittleCMS context is held through shared
 * pointers by factory, data and tables alike, so it lives until the last of them is gone.
 */
#include "components/ColorFactory.h"

#include <cstring>
#include <new>
#include <string>

#include "components/ColorTable.h"
#include "components/LcmsContext.h"
#include "support/DBUG_Functions.h"

namespace {

// The 128-byte ICC header and the 4-byte tag count behind it.
constexpr uint32_t kIccHeaderAndTagCount = 132;

// ICC files store numbers high byte first: the bytes 00 00 02 10 give 528.
uint32_t BigEndian32(const uint8_t* in_p) {
    return uint32_t{in_p[0]} << 24 | uint32_t{in_p[1]} << 16 | uint32_t{in_p[2]} << 8 | in_p[3];
}

// "link" for cmsSigLinkClass and so on: four characters, unprintable ones as "?".
std::u16string SignatureText(uint32_t in_nSignature) {
    std::u16string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char16_t>((in_nSignature >> shift) & 0xFF);
        text.push_back(c >= 0x20 && c < 0x7F ? c : u'?');
    }
    return text;
}

// Why the bytes are not a colour table; empty when they are one.
std::u16string CheckLink(const std::shared_ptr<CLcmsContext>& in_context,
                         const std::vector<uint8_t>& in_bytes, uint32_t& out_nSize) {
    // Must come first: the reads at offsets 0 and 36 below rely on these bytes being there.
    if (in_bytes.size() < kIccHeaderAndTagCount)
        return plat::ToU16(static_cast<uint64_t>(in_bytes.size())) +
               u" bytes are too few for an ICC profile";
    out_nSize = BigEndian32(in_bytes.data());
    // A size below the stream's length is accepted, as Load cuts off the rest; a larger one means
    // the profile is truncated.
    if (out_nSize < kIccHeaderAndTagCount || out_nSize > in_bytes.size())
        return u"the profile header gives " + plat::ToU16(out_nSize) + u" bytes, " +
               plat::ToU16(static_cast<uint64_t>(in_bytes.size())) + u" are there";
    if (std::memcmp(in_bytes.data() + 36, "acsp", 4) != 0)
        return u"no ICC profile signature";
    const CLcmsProfile profile = CLcmsProfile::FromMemory(in_context, in_bytes.data(), out_nSize);
    if (!profile)
        return u"LittleCMS cannot open the profile";
    if (cmsGetDeviceClass(profile.Get()) != cmsSigLinkClass)
        return u"profile class '" + SignatureText(cmsGetDeviceClass(profile.Get())) +
               u"' is not 'link'";
    // In a device link the header's PCS field holds the output colour space, so both ends are
    // tested for CMYK.
    if (cmsGetColorSpace(profile.Get()) != cmsSigCmykData ||
        cmsGetPCS(profile.Get()) != cmsSigCmykData)
        return u"the link goes from '" + SignatureText(cmsGetColorSpace(profile.Get())) +
               u"' to '" + SignatureText(cmsGetPCS(profile.Get())) + u"', not CMYK to CMYK";
    // The pipeline belongs to the profile and must not be freed here.
    const auto* lut = static_cast<const cmsPipeline*>(cmsReadTag(profile.Get(), cmsSigAToB0Tag));
    if (!lut)
        return u"no readable AToB0 lut";
    if (cmsPipelineInputChannels(lut) != 4 || cmsPipelineOutputChannels(lut) != 4)
        return u"the AToB0 lut is not one of 4 inputs and 4 outputs";
    return {};
}

}  // namespace

CColorFactory::CColorFactory() : m_context(CLcmsContext::Create()) {}

plat::HRESULT CColorFactory::Load(IByteStream* in_pStream,
                                  plat::CCountedRef<IColorData>& out_data) {
    out_data.reset();
    if (!in_pStream)
        return plat::E_INVALIDARG;
    try {
        auto bytes = std::make_shared<std::vector<uint8_t>>();
        constexpr uint32_t kChunk = 65536;
        while (true) {
            // The vector grows by a full chunk and is then cut to what arrived, so a short read
            // leaves no gap; only a read of 0 bytes ends the loop.
            const size_t filled = bytes->size();
            bytes->resize(filled + kChunk);
            uint32_t read = 0;
            const plat::HRESULT hr = in_pStream->Read(bytes->data() + filled, kChunk, &read);
            bytes->resize(filled + read);
            if (plat::Failed(hr))
                return hr;
            if (read == 0)
                break;
            // Tested after each chunk, so the buffer passes the limit by at most one chunk.
            // Exactly kMaxTableBytes is still accepted.
            if (bytes->size() > kMaxTableBytes) {
                DBUG_RECORD(DBUG_LEVEL_ERROR, u"Colour table refused: more than ", kMaxTableBytes,
                            u" bytes");
                return E_INVALID_DATA;
            }
        }
        uint32_t size = 0;
        const std::u16string fault = CheckLink(m_context, *bytes, size);
        if (!fault.empty()) {
            DBUG_RECORD(DBUG_LEVEL_ERROR, u"Colour table refused: ", fault);
            return E_INVALID_DATA;
        }
        // Drops what follows the profile: 1000 bytes with a header size of 900 become 900.
        // CheckLink has made sure that this never lengthens the vector.
        bytes->resize(size);
        out_data = MakeComponent<CColorData>(m_context, std::move(bytes));
    } catch (const std::bad_alloc&) {
        out_data.reset();
    }
    return out_data ? plat::S_OK : plat::E_OUTOFMEMORY;
}

plat::HRESULT CColorFactory::CreateColorTable(IColorData* in_pData, int32_t in_nIntent,
                                              int32_t in_nOptions,
                                              plat::CCountedRef<IColorTable>& out_table) {
    out_table.reset();
    // The cast gives null both for a null argument and for an IColorData of another class.
    auto* data = dynamic_cast<CColorData*>(in_pData);
    if (!data || in_nIntent != 0 || in_nOptions != 1)
        return plat::E_INVALIDARG;
    // The context comes from the data, not from this factory, because the data may have been
    // loaded by another one.
    return CColorTable::Create(data->Context(), data->Link(), out_table);
}
