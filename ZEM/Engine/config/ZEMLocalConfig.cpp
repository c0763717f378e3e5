#include "ZEM/Engine/config/ZEMLocalConfig.h"

#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/SWProgramLog.h"

namespace {

// Why the last load of each store failed, while it stays the same: the service loads its settings at every
// scan, and a store that stays unreadable is said once, until the reason changes or a load succeeds. The
// reason itself reaches the error log from the store. Under gFailureLock.
std::mutex gFailureLock;
std::unordered_map<std::string, std::string> gFailures;

bool NewFailure(const std::string& path, const std::string& reason) {
    std::lock_guard<std::mutex> guard(gFailureLock);
    auto [known, added] = gFailures.try_emplace(path, reason);
    if (added || known->second != reason) {
        known->second = reason;
        return true;
    }
    return false;
}

void ForgetFailure(const std::string& path) {
    std::lock_guard<std::mutex> guard(gFailureLock);
    gFailures.erase(path);
}

}  // namespace

ZEMLocalConfig::ZEMLocalConfig(std::string storePath) : mRegistry(std::move(storePath)) {}

bool ZEMLocalConfig::Load() {
    // Read into a copy: a store that turns unreadable halfway leaves every field as it was.
    ZEMLocalConfig loaded(*this);
    if (!loaded.mRegistry.mblnKeyReadable() || !loaded.mReadText("LastScanDate", loaded.LastScanDate) ||
        !loaded.mReadFlag("AutomaticUpdates", loaded.AutomaticUpdates) ||
        !loaded.mReadFlag("UseLocalConfig", loaded.UseLocalConfig) ||
        !loaded.mReadFlag("UseLocalSNMPv3", loaded.UseLocalSNMPv3) ||
        !loaded.mReadNumber("LoggingLevel", loaded.LoggingLevel) ||
        !loaded.mReadNumber("SiteId", loaded.SiteId)) {
        if (NewFailure(StorePath(), loaded.mRegistry.LastError())) {
            LogError(
                "%s",
                "ZEMLocalConfig::Load - An error occurred while retrieving config settings from the registry.");
        }
        return false;
    }
    ForgetFailure(StorePath());
    *this = loaded;
    return true;
}

bool ZEMLocalConfig::SaveLastScanDate(const std::string& text) {
    if (text.size() > SWSettingsStore::kMaxReadText) {
        mstrLastError = "LastScanDate is " + std::to_string(text.size()) + " bytes long; at most " +
                        std::to_string(SWSettingsStore::kMaxReadText) + " can be read back.";
        return false;
    }
    if (!mRegistry.mblnWriteRegistryString("LastScanDate", text)) {
        mstrLastError = "LastScanDate could not be written to " + mRegistry.RegistryPath() + ".";
        return false;
    }
    LastScanDate = text;
    mstrLastError.clear();
    return true;
}

// The helpers empty their output on a failed read, so each value goes through a local first. Each is false
// only when the store could not be read; a missing value leaves its field.
bool ZEMLocalConfig::mReadText(const char* name, std::string& field) const {
    std::string text;
    if (mRegistry.mblnReadRegistryString(name, text)) {
        field = std::move(text);
        return true;
    }
    return mRegistry.mblnValueMissing();
}

bool ZEMLocalConfig::mReadNumber(const char* name, int32_t& field) const {
    uint32_t number = 0;
    if (mRegistry.mblnReadRegistryDWORD(name, number)) {
        field = static_cast<int32_t>(number);
        return true;
    }
    return mRegistry.mblnValueMissing();
}

bool ZEMLocalConfig::mReadFlag(const char* name, bool& field) const {
    uint32_t number = 0;
    if (mRegistry.mblnReadRegistryDWORD(name, number)) {
        field = number == 1;
        return true;
    }
    return mRegistry.mblnValueMissing();
}
