#include "ZEM/Engine/config/ZEMSiteKey.h"

#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"

bool ZEMSiteKey::mblnRead(std::string& key, const std::string& storePath) {
    std::string text;
    if (!SWRegistryHelpers(storePath).mblnReadRegistryString(kValueName, text) || text.empty()) {
        key.clear();
        LogError("ZEMSiteKey - The setting %s is not set; the server cannot tell which site this is.",
                 kValueName);
        return false;
    }
    key = std::move(text);
    return true;
}
