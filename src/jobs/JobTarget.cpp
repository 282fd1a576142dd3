/*
 * Turns a stored look-up into a resolution or an exception, so a missing configuration fails only
 * when the value is needed.
 */
#include "jobs/JobTarget.h"

#include <string>

#include "frame/Exception.h"
#include "frame/Logging.h"

MediaResolution MediaResolutionLookup::Get() const {
    if (resolution)
        return *resolution;
    const std::u16string sText =
        u"Media configuration not found. " + plat::GuidToString(mediaConfiguration);
    LOG_ERROR(sText);
    throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, sText);
}
