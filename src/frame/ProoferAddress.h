// ProoferAddress: where one proofer is and what it is called, passed by value: the controller
// name and proofer part of its name (its full name follows from them), the controller's host,
// the ports, the proofer's position in its controller's table and whether it is reached
// through a remote controller.
#pragma once

#include <string>
#include <utility>

#include "frame/ProoferName.h"

struct ProoferAddress {
    // Display name of the controller: its friendly name, a host name or a dotted address.
    std::u16string sController;
    // The proofer's own name; empty (or the controller name) for the controller's own proofer.
    std::u16string sProoferPart;
    // Host name or dotted address of the controller.
    std::u16string sHost;
    // The TCP port a monitor connects to: the proofer's DFE port, or the controller's CSD port
    // for a remote proofer.
    int nDfePort = ProoferName::kFirstDfePort;
    int nUiPort = ProoferName::kFirstDfePort + 1;  // 0 for a remote proofer
    // Position in the controller's proofer table; -1 for a remote proofer.
    int nIndex = 0;
    bool bRemote = false;

    // The name the host knows the proofer by (ProoferName::Join).
    std::u16string FullName() const { return ProoferName::Join(sController, sProoferPart); }

    bool operator==(const ProoferAddress&) const = default;

    // A proofer of the controller at in_sHost, as a parsed name gives it.
    static ProoferAddress OfName(const ProoferName& in_name, std::u16string in_sHost) {
        ProoferAddress address;
        address.sController = in_name.sController;
        address.sProoferPart = in_name.sProoferPart;
        address.sHost = std::move(in_sHost);
        address.nDfePort = in_name.nDfePort;
        address.nUiPort = in_name.nUiPort;
        address.nIndex = in_name.nIndex;
        return address;
    }

    // A phantom proofer (named as its controller lists it), reached through the CSD service of
    // the controller at in_sHost.
    static ProoferAddress OfPhantom(const std::u16string& in_sPhantomName, std::u16string in_sHost,
                                    int in_nCsdPort) {
        const ProoferName name = ProoferName::ParsePhantom(in_sPhantomName);
        ProoferAddress address;
        address.sController = name.sController;
        address.sProoferPart = name.sProoferPart;
        address.sHost = std::move(in_sHost);
        address.nDfePort = in_nCsdPort;
        address.nUiPort = 0;
        address.nIndex = -1;
        address.bRemote = true;
        return address;
    }
};
