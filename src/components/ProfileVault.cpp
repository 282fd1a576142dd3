/*
 * Reads an ICC profile file, has LittleCMS open it from memory and keeps just the 16-byte
 * identifier from its header. The factory's context serves every profile it opens. File bytes and
 * open profile are both dropped when OpenProfile returns, so a CSealedProfile depends on neither
 * the file nor LittleCMS.
 */
#include "components/ProfileVault.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "components/LcmsContext.h"
#include "platform/FileContents.h"
#include "support/DBUG_Functions.h"

plat::HRESULT CSealedProfile::GetProfileId(plat::GUID* out_pId) {
    if (!out_pId)
        return plat::E_INVALIDARG;
    *out_pId = m_id;
    return plat::S_OK;
}

plat::HRESULT CSealedProfile::HasProfileId(int32_t* out_pnHasId) {
    if (!out_pnHasId)
        return plat::E_INVALIDARG;
    *out_pnHasId = plat::IsNilGuid(m_id) ? 0 : 1;
    return plat::S_OK;
}

// A std::bad_alloc from Create passes through here to MakeComponent, which turns it into an empty
// reference.
CProfileFactory::CProfileFactory() : m_context(CLcmsContext::Create()) {}

plat::HRESULT CProfileFactory::OpenProfile(std::u16string_view in_sPath,
                                           plat::CCountedRef<ISealedProfile>& out_profile) {
    out_profile.reset();
    try {
        const std::u16string path(in_sPath);
        std::vector<uint8_t> bytes;
        const uint32_t error = plat::ReadFileContents(path, kMaxProfileBytes, bytes);
        if (error == plat::ERROR_MORE_DATA) {
            DBUG_RECORD(DBUG_LEVEL_ERROR, u"Profile larger than ", kMaxProfileBytes, u" bytes: ",
                        path);
            return E_INVALID_DATA;
        }
        if (error != plat::ERROR_SUCCESS) {
            DBUG_RECORD(DBUG_LEVEL_ERROR, u"Cannot read profile ", path, u", error ", error);
            return plat::HResultFromWin32(error);
        }
        // The cast cannot lose bits, since the read limit of 256 MiB is far below 2^32.
        const CLcmsProfile profile =
            CLcmsProfile::FromMemory(m_context, bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (!profile) {
            DBUG_RECORD(DBUG_LEVEL_ERROR, u"Not an ICC profile: ", path);
            return E_INVALID_DATA;
        }
        cmsUInt8Number header[16];
        // The identifier is copied from the header as stored; it is not computed from the
        // profile's contents.
        cmsGetHeaderProfileID(profile.Get(), header);
        plat::GUID id;
        static_assert(sizeof id == sizeof header);
        // The bytes go over unchanged, with no reordering of the GUID's fields, so comparisons
        // must use GUIDs filled the same way.
        std::memcpy(&id, header, sizeof header);
        // MakeComponent reports lack of memory as an empty reference while the string and vector
        // above throw; both end in E_OUTOFMEMORY below.
        out_profile = MakeComponent<CSealedProfile>(id);
    } catch (const std::bad_alloc&) {
        out_profile.reset();
    }
    return out_profile ? plat::S_OK : plat::E_OUTOFMEMORY;
}
