// A snapshot of the machine's network adapters: the IPv4 and hardware address of each usable
// adapter in a fixed order of preference (Ethernet, PPP, serial-line IP, loopback), and every
// adapter looked at. Read-only once built.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CAdapterInfo {
  public:
    struct Entry {
        uint32_t type;
        std::u16string ipAddress;
        std::u16string macAddress;
    };

    // Raises the COM error of a failed adapter query. With `report`, skipped adapters and a
    // multi-homed configuration are traced.
    explicit CAdapterInfo(bool report = false);

    // Element `index` of the lists; E_INVALIDARG for an index at or beyond the end.
    std::u16string IpAddress(uint32_t index) const;
    std::u16string MacAddress(uint32_t index) const;
    // True when the text is exactly the IP address of an examined adapter or the loopback.
    bool IsLocalConnection(std::u16string_view ipAddress) const;

    uint32_t IpCount() const { return static_cast<uint32_t>(m_IPs.size()); }
    uint32_t MacCount() const { return static_cast<uint32_t>(m_MACs.size()); }
    const std::vector<Entry>& ExaminedEntries() const { return m_Examined; }

  private:
    std::vector<std::u16string> m_IPs;
    std::vector<std::u16string> m_MACs;
    std::vector<Entry> m_Examined;
};
