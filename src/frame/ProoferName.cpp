#include "frame/ProoferName.h"

#include <cstdint>
#include <limits>

#include "frame/Exception.h"
#include "platform/HostName.h"

namespace {

constexpr int kMaxPort = 65535;

[[noreturn]] void ThrowNotFound(const std::u16string& in_sName) {
    throw TAVRIN_EXCEPTION(ERR_NOT_FOUND).SetParam(0, in_sName);
}

// The decimal number after a "#" or ":": an optional sign and at least one ASCII digit,
// nothing else; 1003 with the name otherwise. Its magnitude is checked as it is read, so a
// number of any length is taken apart without overflowing; one beyond int64 is returned as
// the int64 limit of its sign (every caller treats those as out of range, or as negative).
int64_t NumberAfter(const std::u16string& in_sName, size_t in_nSeparator) {
    const std::u16string_view text = std::u16string_view(in_sName).substr(in_nSeparator + 1);
    size_t i = 0;
    bool bNegative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        bNegative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        ThrowNotFound(in_sName);
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max();
    int64_t nMagnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c < u'0' || c > u'9')
            ThrowNotFound(in_sName);
        const int64_t nDigit = c - u'0';
        nMagnitude = nMagnitude > (kLimit - nDigit) / 10 ? kLimit : nMagnitude * 10 + nDigit;
    }
    return bNegative ? -nMagnitude : nMagnitude;
}

void SetPorts(ProoferName& io_name, int64_t in_nDfePort) {
    if (in_nDfePort < 1 || in_nDfePort >= kMaxPort)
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
        // n counts from 1; 0 and negative numbers stand for the first proofer.
        const int64_t nNumber = NumberAfter(in_sName, nHash);
        const int64_t n = nNumber < 1 ? 0 : nNumber - 1;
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
