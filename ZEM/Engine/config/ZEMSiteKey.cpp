#include "ZEM/Engine/config/ZEMSiteKey.h"

#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"

bool ZEMSiteKey::mblnRead(std::string& key, const std::string& storePath) {
    std::string text;
    const SWRegistryHelpers settings(storePath);
    const bool read = settings.mblnReadRegistryString(kValueName, text);
    if (!read || text.empty()) {
        key.clear();
        // An unreadable file is no missing key; its reason is logged once where the settings are loaded.
        const bool unreadable = !read && !settings.mblnValueMissing();
        LogError("ZEMSiteKey - The setting %s %s; the server cannot tell which site this is.", kValueName,
                 unreadable ? "could not be read from the settings file" : "is not set");
        return false;
    }
    key = std::move(text);
    return true;
}
