#pragma once

#include <string>

#include "platform/SWSettingsStore.h"

// The key that identifies this site to the management server. It is a secret: it lives only in the
// root-only settings store, is never logged and never written to ZEMConfig.xml.
class ZEMSiteKey {
  public:
    static constexpr const char* kValueName = "SiteKey";

    // False (with an error line that does not hold the key) when the setting is missing or empty.
    static bool mblnRead(std::string& key, const std::string& storePath = SWSettingsStore::DefaultPath());
};
