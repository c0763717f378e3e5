#pragma once

#include <functional>
#include <string>

#include "ZEM/Engine/delivery/IScanDelivery.h"
#include "ZEM/Engine/delivery/ZEMServiceCall.h"

// The delivery of zemengine: the scan's upload packs its document into the spool, with every file still
// pending there, and sends them. Without a site key nothing is sent: the scan is packed and waits in the
// spool with the others until a key is set.
class CScanDataDelivery : public IScanDelivery {
  public:
    // Reads the site key; false when there is none.
    using SiteKeyReader = std::function<bool(std::string& key)>;

    struct Settings {
        SiteKeyReader siteKey;  // none: the SiteKey setting
        ZEMServiceCall call;    // none: the upload's own
    };

    CScanDataDelivery() : CScanDataDelivery(Settings{}) {}
    explicit CScanDataDelivery(Settings settings);

    // True only when this scan's own file was accepted.
    bool Deliver(CScanDataUpload& upload) override;

  private:
    Settings mSettings;
};
