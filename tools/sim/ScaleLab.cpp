/*
 * Builds a configuration in which controllers differ by name, MAC and loopback address, while
 * their proofers repeat the same names and ports. Each controller is validated before it is added.
 */
#include "ScaleLab.h"

#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {

std::string ControllerName(int c) {
    char name[24];
    std::snprintf(name, sizeof name, "Scale %03d", c + 1);
    return name;
}

}  // namespace

SimConfig ScaleLab(int controllers, int proofersEach) {
    if (controllers < 1 || controllers > 250 || proofersEach < 1 || proofersEach > 7)
        throw std::invalid_argument("1 to 250 controllers with 1 to 7 proofers each");
    SimConfig config;
    for (int c = 0; c < controllers; ++c) {
        ControllerConfig controller;
        controller.name = ControllerName(c);
        char mac[32];
        // Controller index 10 ends in 00-0A, so each index has its own MAC.
        std::snprintf(mac, sizeof mac, "02-00-5E-20-%02X-%02X", (c >> 8) & 0xFF, c & 0xFF);
        controller.mac = mac;
        controller.address = "127.0.0." + std::to_string(c + 1);
        controller.announce = false;
        for (int p = 0; p < proofersEach; ++p) {
            ProoferConfig proofer;
            proofer.name = "P" + std::to_string(p + 1);
            // Ports go in pairs: p = 2 takes the first port plus 4 and plus 5. They can start
            // again for each controller because the addresses differ.
            proofer.dfePort = kFirstDfePort + 2 * p;
            proofer.uiPort = proofer.dfePort + 1;
            controller.proofers.push_back(std::move(proofer));
        }
        ValidateController(controller);
        config.controllers.push_back(std::move(controller));
    }
    return config;
}

std::string ScaleLabProoferName(int c, int p) {
    return ControllerName(c) + "/P" + std::to_string(p + 1);
}

}  // namespace sim
