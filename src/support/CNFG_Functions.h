// The configuration root folder of the installation: the diagnostics folders (asserts log,
// memory dumps) live below it.
#pragma once

#include <string>

// The value of the environment variable "FENMARKCONFIGROOT". Unset or empty: an Error record
// "FENMARKCONFIGROOT environment variable has not been set" and the COM error E_FAIL.
std::u16string CNFG_GetConfigRoot();
