// CMonitorConnection: a proofer monitor's XML connection to its controller. It hands the
// documents the controller sends without being asked to the monitor.
#pragma once

#include <cstdint>

#include "platform/Xml.h"
#include "transport/XMLConnection.h"

class CProoferMonitor;

class CMonitorConnection : public CXMLConnection {
  public:
    // Service code "CSDP" for a remote monitor, "BRSQ" otherwise.
    CMonitorConnection(CProoferMonitor& in_monitor, bool in_bRemote);
    // Disconnects first: the receive thread has ended before anything it uses goes away.
    ~CMonitorConnection() override;

  protected:
    // Runs on the receive thread: passes the document to the monitor's ProcessAsyncMessage.
    // An exception it throws ends the receive thread.
    void OnReceiveAsync(plat::XmlDocument in_document) override;
    // The monitor's: the generations that read pushed answers as outlines.
    int AsyncOutlineDepth() const override;
    void OnReceiveAsyncOutline(const plat::XmlOutline& in_outline) override;

  private:
    CProoferMonitor& m_monitor;
};
