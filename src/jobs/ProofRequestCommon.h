// What the proof request documents of both protocol generations share: the check of the
// requested resolution against the media configuration's, and the name a profile is known
// by in the document.
#pragma once

#include <string>

#include "frame/ProofRequest.h"
#include "jobs/JobTarget.h"

// Refuses a media resolution that is not finite and positive, and a requested resolution
// (unless ResolutionWidth is kResolutionNotGiven) whose values, rounded to whole dots, differ
// from the media's: Error line "Invalid resolution", CException 1001 with the same text as
// parameter 0. A requested resolution in dots per millimetre is taken as such (x 25.4); one
// that matches only when divided by 25.4 instead is accepted with a Warning.
void CheckRequestedResolution(const CProofSettings& in_settings, const MediaResolution& in_media);

// The file name of a profile path (its last name), else what follows its last backslash.
std::u16string FriendlyProfileName(const std::u16string& in_sPath);
