// JobTarget: what a proof job needs of the monitor that creates it, taken once when the job
// is created: where the proofer is, which protocol generation it speaks, whether it takes one
// separation at a time, and the resolution of the media configuration the proof prints with.
// Jobs hold this value instead of reaching into the monitor.
#pragma once

#include <optional>

#include "frame/ProoferAddress.h"
#include "platform/Guid.h"

// The three generations of the controller protocol, decided per proofer by its monitor.
enum class ProtocolGeneration { Protocol16, Protocol17, Remote };

// A media configuration's resolution in dots per inch.
struct MediaResolution {
    double dWidth = 0.0;
    double dHeight = 0.0;

    bool operator==(const MediaResolution&) const = default;
};

// The look-up of one media configuration among the proofer's capabilities.
struct MediaResolutionLookup {
    plat::GUID mediaConfiguration{};
    // None: the proofer has no media configuration with that guid.
    std::optional<MediaResolution> resolution;

    // The resolution found. None found: logs and throws CException 1001 "Media configuration
    // not found. " + the guid in registry format.
    MediaResolution Get() const;
};

struct JobTarget {
    ProoferAddress address;
    ProtocolGeneration generation = ProtocolGeneration::Protocol16;
    bool bHalftone = false;
    MediaResolutionLookup mediaResolution;
};
