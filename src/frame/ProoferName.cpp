#include "frame/ProoferName.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "frame/Exception.h"
#include "platform/HostName.h"
#include "platform/Text.h"

namespace {

constexpr int kMaxPort = 65535;

[[noreturn]] void ThrowNotFound(const std::u16string& in_sName) {
    throw TAVRIN_EXCEPTION(ERR_NOT_FOUND).SetParam(0, in_sName);
}

// The decimal number after a "#" or ":"; 1003 with the name when it is none.
int64_t NumberAfter(const std::u16string& in_sName, size_t in_nSeparator) {
    const std::optional<int64_t> number =
        plat::ParseInt(std::u16string_view(in_sName).substr(in_nSeparator + 1));
    if (!number)
        ThrowNotFound(in_sName);
    return *number;
}

void SetPorts(ProoferName& io_name, int64_t in_nDfePort) {
    if (in_nDfePort < 1 || in_nDfePort + 1 > kMaxPort)
        ThrowNotFound(io_name.sName);
    io_name.nDfePort = static_cast<int>(in_nDfePort);
    io_name.nUiPort = static_cast<int>(in_nDfePort + 1);
}

}  // namespace

ProoferName ProoferName::Parse(const std::u16string& in_sName) {
    ProoferName name;
    name.sName = in_sName;
    name.sController = in_sName;
    size_t nSlash = in_sName.find(u'/');
    if (nSlash == std::u16string::npos)
        nSlash = in_sName.find(u'\\');
    if (nSlash != std::u16string::npos) {
        name.sController = in_sName.substr(0, nSlash);
        name.sProoferPart = in_sName.substr(nSlash + 1);
        name.mode = Mode::ByName;
    }
    if (const size_t nHash = in_sName.find(u'#'); nHash != std::u16string::npos) {
        name.sController = in_sName.substr(0, nHash);
        const int64_t n = std::max<int64_t>(NumberAfter(in_sName, nHash) - 1, 0);
        if (n > kMaxPort)
            ThrowNotFound(in_sName);
        SetPorts(name, kFirstDfePort + 2 * n);
        name.nIndex = static_cast<int>(n);
        name.mode = Mode::ByIndex;
    }
    if (const size_t nColon = in_sName.find(u':'); nColon != std::u16string::npos) {
        name.sController = in_sName.substr(0, nColon);
        SetPorts(name, NumberAfter(in_sName, nColon));
        name.mode = Mode::ByPort;
    }
    return name;
}

ProoferName ProoferName::ParsePhantom(const std::u16string& in_sName) {
    ProoferName name;
    name.sName = in_sName;
    name.mode = Mode::ByName;
    const size_t nSlash = in_sName.find(u'/');
    name.sController = nSlash == std::u16string::npos ? in_sName : in_sName.substr(0, nSlash);
    name.sProoferPart = nSlash == std::u16string::npos ? in_sName : in_sName.substr(nSlash + 1);
    return name;
}

std::u16string ProoferName::PhantomName() const {
    if (sController == kThisMachine)
        return plat::LocalHostName() + u"/" + sProoferPart;
    return sName;
}

std::u16string ProoferName::Join(std::u16string_view in_sController,
                                 std::u16string_view in_sProofer) {
    std::u16string sFullName(in_sController);
    if (!in_sProofer.empty() && in_sProofer != in_sController) {
        sFullName += u'/';
        sFullName += in_sProofer;
    }
    return sFullName;
}
