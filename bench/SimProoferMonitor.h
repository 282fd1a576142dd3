// A monitor of one proofer of the in-process simulator, made as the library makes one for a
// host; nobody listens to its change notifications.
#pragma once

#include <string>

#include "Simulator.h"
#include "monitors/ProoferMonitor.h"
#include "platform/Text.h"

namespace bench {

inline void IgnoreChange(void*, const std::u16string&) {}

inline CProoferMonitorRef MonitorSimProofer(sim::Simulator& io_simulator,
                                            const std::string& in_sController,
                                            const std::string& in_sProofer,
                                            const std::string& in_sHost = "127.0.0.1") {
    static int s_nArgument = 0;  // the monitor wants an argument for its callback
    const sim::ProoferPorts ports = io_simulator.Ports(in_sController, in_sProofer);
    ProoferAddress address;
    address.sController = plat::Utf8ToUtf16(in_sController);
    address.sProoferPart = plat::Utf8ToUtf16(in_sProofer);
    address.sHost = plat::Utf8ToUtf16(in_sHost);
    address.nDfePort = ports.dfe;
    address.nUiPort = ports.ui;
    return CProoferMonitor::CreateProoferMonitor(address, &IgnoreChange, &s_nArgument);
}

}  // namespace bench
