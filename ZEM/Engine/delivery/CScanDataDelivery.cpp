/*
 * Hands one scan to the upload and reads the site key into a buffer that is wiped on exit. Without
 * a key, or when the upload thread cannot start, the scan is only spooled. Otherwise the upload is
 * started, waited for, and its result returned.
 */
#include "ZEM/Engine/delivery/CScanDataDelivery.h"

#include <string.h>

#include <utility>

#include "ZEM/Engine/config/ZEMSiteKey.h"
#include "ZEM/Engine/delivery/CScanDataUpload.h"
#include "common/SWProgramLog.h"

namespace {

// Clears the key's bytes when it goes out of scope.
class SecretText {
  public:
    SecretText() = default;
    // Overwrites the key's bytes before the string frees them; copying is deleted, so no second
    // buffer holds the key.
    ~SecretText() { explicit_bzero(mText.data(), mText.size()); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    std::string& Get() { return mText; }

  private:
    std::string mText;
};

}  // namespace

CScanDataDelivery::CScanDataDelivery(Settings settings) : mSettings(std::move(settings)) {
    if (!mSettings.siteKey) {
        mSettings.siteKey = [](std::string& key) { return ZEMSiteKey::mblnRead(key); };
    }
}

bool CScanDataDelivery::Deliver(CScanDataUpload& upload) {
    SecretText key;
    if (!mSettings.siteKey(key.Get()) || key.Get().empty()) {
        upload.mblnSpoolOnly();
        return false;
    }
    upload.SetSender(key.Get(), mSettings.call);
    if (!upload.Start()) {
        LogError("%s",
                 "CScanDataDelivery - The upload thread could not be started; the scan waits in the spool.");
        upload.mblnSpoolOnly();
        return false;
    }
    // Waits for the upload thread, so the result below is final.
    upload.Stop(true);
    return upload.mblnSucceeded();
}
