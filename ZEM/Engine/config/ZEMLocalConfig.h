#pragma once

#include <cstdint>
#include <string>

#include "common/SWRegistryHelpers.h"
#include "platform/SWSettingsStore.h"

// The per-machine settings of the site kept in the settings store rather than in the site configuration.
// A load never resets the record first: a value that is missing, of another type or too long leaves its
// field as it was, so a value deleted under a running program keeps its last setting there.
class ZEMLocalConfig {
  public:
    explicit ZEMLocalConfig(std::string storePath = SWSettingsStore::DefaultPath());
    ZEMLocalConfig(const ZEMLocalConfig&) = default;
    ZEMLocalConfig& operator=(const ZEMLocalConfig&) = default;
    virtual ~ZEMLocalConfig() = default;

    // Reads the six values; false (every field as it was) only when the store cannot be read, with an error
    // line once while the reason stays the same.
    bool Load();
    // Writes LastScanDate and takes it into the record. A text the store could not hand back on the next
    // load is refused instead of being written and then silently ignored.
    bool SaveLastScanDate(const std::string& text);

    // Why the last save failed.
    const std::string& LastError() const { return mstrLastError; }
    const std::string& StorePath() const { return mRegistry.RegistryPath(); }

    int32_t SiteId = 0;
    std::string LastScanDate;
    bool AutomaticUpdates = true;
    bool UseLocalConfig = false;
    bool UseLocalSNMPv3 = false;
    int32_t LoggingLevel = 0;

  private:
    bool mReadText(const char* name, std::string& field) const;
    bool mReadNumber(const char* name, int32_t& field) const;
    bool mReadFlag(const char* name, bool& field) const;

    SWRegistryHelpers mRegistry;
    std::string mstrLastError;
};
