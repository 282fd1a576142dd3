#include "jobs/ProfileIds.h"

#include <cstdint>
#include <cstring>
#include <fstream>

#include "frame/Exception.h"
#include "frame/Logging.h"
#include "platform/Text.h"

// Until the component catalog is in place: the identifier of the profile's header, read
// directly (bytes 84 to 99 of a file of at least 128 bytes with "acsp" at byte 36).
CProfileIds::CProfileIds() = default;
CProfileIds::~CProfileIds() = default;

plat::GUID CProfileIds::Read(const std::u16string& in_sPath) const {
    std::ifstream file(plat::Utf16ToUtf8(in_sPath), std::ios::binary);
    uint8_t header[128] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) ||
        std::memcmp(header + 36, "acsp", 4) != 0) {
        LOG_ERROR(u"Failed getting profile ID for profile ", in_sPath);
        throw TAVRIN_EXCEPTION(ERR_PROFILE_ID).SetParam(0, in_sPath);
    }
    plat::GUID id{};
    std::memcpy(&id, header + 84, sizeof id);
    return id;
}
