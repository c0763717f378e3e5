/*
 * Sends a finished scan document to the server through CScanDataUpload. When there is no site key,
 * or the upload thread cannot start, the document is packed into the spool instead. The
 * constructor fills in the default spool folder and site-key reader, so Deliver uses both without
 * checking. The key is held only in a SecretText, whose bytes are zeroed when Deliver returns.
 */
#include "ZEM/Engine/CScanDataDelivery.h"

#include <string.h>
#include <unistd.h>

#include <utility>

#include "ZEM/Engine/CScanDataUpload.h"
#include "ZEM/Engine/ZEMSiteKey.h"
#include "common/SWProgramLog.h"

namespace {

// Clears the key's bytes when it goes out of scope.
class SecretText {
  public:
    SecretText() = default;
    // explicit_bzero is not dropped as a dead store, as a plain memset of memory about to be freed
    // may be.
    ~SecretText() { explicit_bzero(mText.data(), mText.size()); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    std::string& Get() { return mText; }

  private:
    std::string mText;
};

}  // namespace

CScanDataDelivery::CScanDataDelivery(Settings settings) : mSettings(std::move(settings)) {
    if (mSettings.spoolFolder.empty()) {
        mSettings.spoolFolder = CScanDataUpload::DefaultSpoolFolder();
    }
    if (!mSettings.siteKey) {
        mSettings.siteKey = [](std::string& key) { return ZEMSiteKey::mblnRead(key); };
    }
}

bool CScanDataDelivery::Deliver(const CScanResults& results, const std::string& documentPath) {
    SecretText key;
    // An empty key counts as none.
    if (!mSettings.siteKey(key.Get()) || key.Get().empty()) {
        mSpoolOnly(documentPath);
        return false;
    }
    CScanDataUpload upload(key.Get(), results, mSettings.spoolFolder, mSettings.call);
    // When the upload cannot take the document, nothing is spooled and false is returned.
    if (!upload.mblnUseDocument(documentPath)) {
        return false;
    }
    if (!upload.Start()) {
        LogError("%s",
                 "CScanDataDelivery - The upload thread could not be started; the scan waits in the spool.");
        mSpoolOnly(documentPath);
        return false;
    }
    upload.Stop(true);
    return upload.mblnSucceeded();
}

void CScanDataDelivery::mSpoolOnly(const std::string& documentPath) const {
    std::string uploadPath;
    std::string errorText;
    if (!CScanDataUpload::mblnPrepareSpoolFolder(mSettings.spoolFolder, errorText) ||
        !CScanDataUpload::mblnPack(documentPath, mSettings.spoolFolder, uploadPath, errorText)) {
        LogError("CScanDataDelivery - The scan data could not be packed: %s", errorText.c_str());
    } else {
        LogEvent("CScanDataDelivery - Nothing is sent; the scan waits in %s with the files already pending.",
                 1, mSettings.spoolFolder.c_str());
    }
    // The document is removed even when packing failed.
    unlink(documentPath.c_str());
}
