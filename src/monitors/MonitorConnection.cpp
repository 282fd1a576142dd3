/*
 * Passes what the controller sends unasked from the receive thread straight to the owning monitor,
 * which also decides the depth for reading it as an outline.
 */
#include "monitors/MonitorConnection.h"

#include <utility>

#include "monitors/ProoferMonitor.h"
#include "wire/MessageHeader.h"

CMonitorConnection::CMonitorConnection(CProoferMonitor& in_monitor, bool in_bRemote)
    : CXMLConnection(in_bRemote ? msg::kServiceCSDP : msg::kServiceBRSQ), m_monitor(in_monitor) {}

CMonitorConnection::~CMonitorConnection() {
    // An exception leaving a destructor would end the process, so a failed wait stops here.
    try {
        Disconnect();
    } catch (...) {
        // The wait for the receive thread failed; nothing more can be done here.
    }
}

void CMonitorConnection::OnReceiveAsync(plat::XmlDocument in_document) {
    m_monitor.ProcessAsyncMessage(in_document);
}

int CMonitorConnection::AsyncOutlineDepth() const {
    return m_monitor.AsyncOutlineDepth();
}

void CMonitorConnection::OnReceiveAsyncOutline(const plat::XmlOutline& in_outline) {
    m_monitor.ProcessAsyncMessage(in_outline);
}
