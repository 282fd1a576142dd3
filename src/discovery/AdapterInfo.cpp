/*
 * Builds the adapter lists once, in the constructor, and answers later calls from them. The query
 * result is walked once for each preferred type, so usable adapters end up sorted by type and,
 * within a type, in query order. The IP and MAC lists are filled in step and share an index, while
 * the examined list also keeps adapters that were passed over. When no adapter is usable, a
 * loopback pair takes index 0, so the first element can always be read.
 */
#include "discovery/AdapterInfo.h"

#include "platform/Adapters.h"
#include "platform/Text.h"
#include "support/DBUG_Functions.h"

namespace {

constexpr char16_t kLoopbackIp[] = u"127.0.0.1";
constexpr char16_t kLoopbackMac[] = u"FF-FF-FF-FF-FF-FF";
constexpr uint32_t kPreferenceOrder[] = {plat::ADAPTER_TYPE_ETHERNET, plat::ADAPTER_TYPE_PPP,
                                         plat::ADAPTER_TYPE_SLIP, plat::ADAPTER_TYPE_LOOPBACK};

// Two hex digits a byte with a dash between bytes: 0, 17, 34 becomes "00-11-22". An empty address
// gives an empty text.
std::u16string MacText(const std::vector<uint8_t>& address) {
    plat::WLine text;
    for (size_t i = 0; i < address.size(); ++i) {
        if (i > 0)
            text << u'-';
        text << plat::HexPad{address[i], 2, true};
    }
    return text.take();
}

bool IsAllZero(const std::vector<uint8_t>& address) {
    for (const uint8_t b : address)
        if (b != 0)
            return false;
    return true;
}

// A failure of the enumeration is raised again through DBUG_ISSUE_COM_ERROR with the same error
// code.
std::vector<plat::AdapterEntry> QueryAdapters() {
    try {
        return plat::EnumerateAdapters();
    } catch (const plat::CComError& e) {
        DBUG_ISSUE_COM_ERROR(e.Error());
    }
}

}  // namespace

CAdapterInfo::CAdapterInfo(bool report) {
    const std::vector<plat::AdapterEntry> adapters = QueryAdapters();
    // The type loop is the outer one; swapping the loops would give query order instead of
    // preference order and could change which adapter is index 0.
    for (const uint32_t type : kPreferenceOrder) {
        for (const plat::AdapterEntry& adapter : adapters) {
            // An adapter with a hardware address of another length is left out of the examined
            // list too, so IsLocalConnection does not know its IP address.
            if (adapter.type != type || adapter.hardwareAddress.size() != 6)
                continue;
            std::u16string mac = MacText(adapter.hardwareAddress);
            std::u16string ip = plat::Utf8ToUtf16(adapter.ipAddress);
            // Recorded before the two skip tests, so an adapter skipped below still counts as
            // local. The strings are copied here because they are moved into the lists further
            // down.
            m_Examined.push_back({type, ip, mac});
            if (IsAllZero(adapter.hardwareAddress)) {
                if (report)
                    DBUG_RECORD(DBUG_LEVEL_INFO, u"Skipping adapter with MAC=", mac);
                continue;
            }
            if (ip == u"0.0.0.0") {
                if (report)
                    DBUG_RECORD(DBUG_LEVEL_INFO, u"Skipping disconnected adapter MAC=", mac);
                continue;
            }
            m_IPs.push_back(std::move(ip));
            m_MACs.push_back(std::move(mac));
        }
    }
    // This warning is written whether or not `report` is set.
    if (m_IPs.empty()) {
        DBUG_RECORD(DBUG_LEVEL_WARNING,
                    u"No Ethernet adapters found. Assuming a loopback configuration.");
        m_IPs.emplace_back(kLoopbackIp);
        m_MACs.emplace_back(kLoopbackMac);
    }
    LUMAR_ASSERT(m_IPs.size() == m_MACs.size());
    if (m_IPs.size() > 1 && report) {
        DBUG_RECORD(DBUG_LEVEL_WARNING,
                    u"Multi-homed configuration detected! System will just use adapter 0 info");
        for (size_t i = 0; i < m_IPs.size(); ++i) {
            DBUG_RECORD(DBUG_LEVEL_WARNING, u"Adapter ", static_cast<unsigned long long>(i),
                        u": ipAddress=", m_IPs[i], u" MAC=", m_MACs[i]);
        }
    }
    // Added in every case, so the loopback address is local even on a machine with usable
    // adapters.
    m_Examined.push_back({plat::ADAPTER_TYPE_LOOPBACK, kLoopbackIp, kLoopbackMac});
}

std::u16string CAdapterInfo::IpAddress(uint32_t index) const {
    if (index >= m_IPs.size())
        DBUG_ISSUE_COM_ERROR(plat::E_INVALIDARG);
    return m_IPs[index];
}

std::u16string CAdapterInfo::MacAddress(uint32_t index) const {
    if (index >= m_MACs.size())
        DBUG_ISSUE_COM_ERROR(plat::E_INVALIDARG);
    return m_MACs[index];
}

// A plain text comparison: another spelling of the same address does not match.
bool CAdapterInfo::IsLocalConnection(std::u16string_view ipAddress) const {
    for (const Entry& entry : m_Examined)
        if (entry.ipAddress == ipAddress)
            return true;
    return false;
}
