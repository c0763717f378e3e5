#include "ZEM/Engine/cycle/ScanCycleFactory.h"

#include <string.h>

#include "ZEM/Engine/config/ZEMSiteKey.h"
#include "ZEM/Engine/cycle/CClientSite.h"
#include "ZEM/Engine/cycle/CSiteAgent.h"
#include "ZEM/Engine/delivery/CConfigDownload.h"
#include "ZEM/Engine/delivery/CScanDataDelivery.h"

namespace {

// The site's configuration from the management server. Without a site key the server is not asked (the key
// reader writes the error line) and the cycle falls back to ZEMConfig.xml.
bool DownloadConfig(ZEMSiteConfig& config, bool useLocalSNMPv3, bool& changed, const CCancelToken& cancel) {
    std::string key;
    bool loaded = false;
    if (ZEMSiteKey::mblnRead(key)) {
        loaded = CConfigDownload::mblnDownloadConfig(
            key, config, useLocalSNMPv3, changed,
            ZEMDefaultServiceCall([&cancel] { return cancel.IsCancelled(); }));
    }
    explicit_bzero(key.data(), key.size());
    return loaded;
}

}  // namespace

std::unique_ptr<IScanCycle> MakeScanCycle(CSiteAgent& agent) {
    CClientSite::Settings settings;
    settings.configFolder = agent.GetConfigFolder();
    // Read when a cycle needs them: the command line is parsed, and the settings reloaded, after this.
    settings.localSettings = [&agent] { return agent.LocalSettings(); };
    settings.commandLineMode = [&agent] { return agent.CommandLineMode(); };
    auto site = std::make_unique<CClientSite>(std::move(settings));
    site->SetConfigDownload(&DownloadConfig);
    site->SetDelivery(std::make_unique<CScanDataDelivery>());
    return site;
}
