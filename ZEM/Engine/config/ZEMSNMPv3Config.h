#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ScanEngine/CKRLuaSNMPSecurity.h"
#include "common/SWCipher.h"
#include "common/SWRegistryHelpers.h"
#include "platform/SWSettingsStore.h"

// Values of ZEMSNMPv3Config::ScanOption: whether the scan tries SNMPv3.
enum SNMPv3ScanOption : int32_t {
    SNMPV3_SCAN_NEVER = 0,    // "Do not use SNMPv3": communities only
    SNMPV3_SCAN_ATTEMPT = 1,  // "Attempt SNMPv3": after the communities failed
    SNMPV3_SCAN_ONLY = 2,     // "Only use SNMPv3"
};

// The SNMPv3 settings of the site: the engine's security record plus which SNMP versions to try. The four
// texts are kept enciphered in the settings store; they are plain only in memory and never logged.
class ZEMSNMPv3Config : public CKRLuaSNMPSecurity {
  public:
    // Longest enciphered text the reader takes back.
    static constexpr size_t kMaxStoredText = 1023;

    explicit ZEMSNMPv3Config(std::string storePath = SWSettingsStore::DefaultPath());
    ZEMSNMPv3Config(const ZEMSNMPv3Config&) = default;
    ZEMSNMPv3Config& operator=(const ZEMSNMPv3Config&) = default;
    ~ZEMSNMPv3Config() override = default;

    // ScanOption SNMPV3_SCAN_NEVER and both protocols none; the texts and the security level stay.
    void Reset();
    // Reset, then the stored values; the others are read only when the stored option uses SNMPv3. A missing
    // store is silent.
    void LoadFromRegistry();
    // Writes all eight values into an existing store. Nothing is written when a text cannot be enciphered
    // or its enciphered form would be too long to read back; the result is then false, as it is for a
    // missing store or a failed write.
    bool SaveToRegistry();

    // The settings-string cipher, keyed from the same store. True when the output is not empty.
    bool mblnEncryptString(const std::string& plain, std::string& cipherText) const;
    bool mblnDecryptString(const std::string& cipherText, std::string& plain) const;

    // Why the last save failed; never holds a secret.
    const std::string& LastError() const { return mstrLastError; }
    const std::string& StorePath() const { return mRegistry.RegistryPath(); }

    int32_t ScanOption = SNMPV3_SCAN_NEVER;  // SNMPv3ScanOption

  private:
    SWCipherParams mCipherParams() const;
    bool mblnStoreExists() const;
    void mReadNumber(const char* name, int32_t& field) const;
    bool mblnReadEncryptedValue(const char* name, std::string& text) const;
    bool mblnWriteEncryptedValue(const char* name, const std::string& cipherText);

    SWRegistryHelpers mRegistry;
    std::string mstrLastError;
};
