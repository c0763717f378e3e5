#pragma once

#include <functional>
#include <string>

#include "ZEM/Engine/IScanDelivery.h"
#include "ZEM/Engine/ZEMServiceCall.h"

// The delivery of zemengine: the scan document goes into the spool with every file still pending there and
// CScanDataUpload sends them. Without a site key nothing is sent: the scan is packed and waits in the spool
// with the others until a key is set.
class CScanDataDelivery : public IScanDelivery {
  public:
    // Reads the site key; false when there is none.
    using SiteKeyReader = std::function<bool(std::string& key)>;

    struct Settings {
        std::string spoolFolder;  // empty: CScanDataUpload::DefaultSpoolFolder()
        SiteKeyReader siteKey;    // none: the SiteKey setting
        ZEMServiceCall call;      // none: the web-service call
    };

    CScanDataDelivery() : CScanDataDelivery(Settings{}) {}
    explicit CScanDataDelivery(Settings settings);

    // True only when this scan's own file was accepted.
    bool Deliver(const CScanResults& results, const std::string& documentPath) override;

  private:
    // Packs the document into the spool without sending anything; the document is removed either way.
    void mSpoolOnly(const std::string& documentPath) const;

    Settings mSettings;
};
