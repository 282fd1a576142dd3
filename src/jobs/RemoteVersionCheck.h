// The protocol version check of a controller's CSD service: used by the phantom proofer's
// monitor on its connection and by a remote proof job on its own.
#pragma once

#include <cstdint>

#include "platform/Guid.h"

class CXMLConnection;

// The identifier the check names.
const plat::GUID& RemoteProtocolId();

// <Request type="versionCheck" protocolGuid="..."/> as "XREQ", waiting at most in_nTimeoutMs.
// Throws plat::CComError(E_FAIL) when the controller does not answer or refuses (a "status"
// that is missing or false), the conversion's COM error for a "status" that is no truth value.
void CheckRemoteProtocolVersion(CXMLConnection& io_connection, uint32_t in_nTimeoutMs);
