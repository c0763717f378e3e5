#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/SWSettingsStore.h"

// Reads and writes values of the product's settings key. Module objects derive from it; each call opens and
// closes the key itself, and failures are reported by the result only.
class SWRegistryHelpers {
  public:
    explicit SWRegistryHelpers(std::string storePath = SWSettingsStore::DefaultPath());

    // True with the text only for a text value (plain or expandable, taken as stored) of at most 259 bytes;
    // otherwise false and the text empty.
    bool mblnReadRegistryString(const std::string& name, std::string& text) const;
    // The same for a value whose reader holds up to maxLength bytes.
    bool mblnReadRegistryString(const std::string& name, std::string& text, size_t maxLength) const;
    // True with the number only for a number value; otherwise false and the number unchanged.
    bool mblnReadRegistryDWORD(const std::string& name, uint32_t& number) const;
    // A number setting within [minimum, maximum], so its reader needs no checks of its own: nothing when it
    // is missing, not a number or below the minimum (a minimum of 1 makes 0 ask for the reader's default),
    // and the maximum for a larger number.
    std::optional<uint32_t> mReadBoundedDWORD(const std::string& name, uint32_t minimum,
                                              uint32_t maximum) const;
    // After a failed read: true when the value is missing, false when the key could not be read now. Only a
    // missing value may be replaced by a default that is written or acted on.
    bool mblnValueMissing() const { return mStore.ValueMissing(); }
    // Whether the key opens for reading now; otherwise LastError says why.
    bool mblnKeyReadable() const { return mStore.Readable(); }
    // Why the last call failed.
    std::string LastError() const { return mStore.LastError(); }
    // Both create the key when it is missing.
    bool mblnWriteRegistryString(const std::string& name, const std::string& text);
    bool mblnWriteRegistryDWORD(const std::string& name, uint32_t number);
    // Writes a default for a value read as missing, unless a number was set since: then `number` becomes it.
    bool mblnWriteRegistryDefaultDWORD(const std::string& name, uint32_t& number);

    const std::string& RegistryPath() const { return mStore.Path(); }

  private:
    SWSettingsStore mStore;
};
