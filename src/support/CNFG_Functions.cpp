#include "support/CNFG_Functions.h"

#include "platform/Module.h"
#include "support/DBUG_Functions.h"

std::u16string CNFG_GetConfigRoot() {
    // An empty value names no folder: it would put the diagnostics below "/".
    auto root = plat::GetEnvironmentVariable(u"FENMARKCONFIGROOT");
    if (root && !root->empty())
        return std::move(*root);
    DBUG_RECORD(DBUG_LEVEL_ERROR, u"FENMARKCONFIGROOT", u" environment variable has not been set");
    DBUG_ISSUE_COM_ERROR(plat::E_FAIL);
}
