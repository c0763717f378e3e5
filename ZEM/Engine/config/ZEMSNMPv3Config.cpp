/*
 * Keeps the SNMPv3 settings in the settings store: the option, security level and two protocols as
 * plain numbers, and the user, context and two keys through the settings-string cipher, whose key
 * material is read from that same store. kTexts pairs each stored name with a pointer to its
 * member, so loading and saving walk the four texts in one order. LoadFromRegistry always starts
 * from Reset and stops early when the store is unreadable or the stored option is never.
 * SaveToRegistry enciphers and size-checks all four texts before it writes anything.
 */
#include "ZEM/Engine/config/ZEMSNMPv3Config.h"

#include <unistd.h>

#include <array>
#include <utility>

#include "common/SWCipherKeys.h"
#include "common/SWProgramLog.h"

namespace {

// Stored value name and the member it fills, reached through this->*field, so one loop serves all
// four texts.
struct TextValue {
    const char* name;
    std::string ZEMSNMPv3Config::*field;
};

// The four enciphered texts, in the order they are read and written.
const std::array<TextValue, 4> kTexts = {{
    {"SNMPv3UserName", &ZEMSNMPv3Config::UserName},
    {"SNMPv3ContextName", &ZEMSNMPv3Config::ContextName},
    {"SNMPv3AuthKey", &ZEMSNMPv3Config::AuthKey},
    {"SNMPv3PrivacyKey", &ZEMSNMPv3Config::PrivacyKey},
}};

}  // namespace

// Reset runs here so a new record starts with the option never and both protocols none, whatever
// the base class set.
ZEMSNMPv3Config::ZEMSNMPv3Config(std::string storePath) : mRegistry(std::move(storePath)) {
    Reset();
}

void ZEMSNMPv3Config::Reset() {
    ScanOption = SNMPV3_SCAN_NEVER;
    AuthProtocol = SNMPV3_AUTH_NONE;
    PrivacyProtocol = SNMPV3_PRIV_NONE;
}

// Reset comes first, so an option or protocol missing from the store ends as never or none rather
// than as the value it had in memory.
void ZEMSNMPv3Config::LoadFromRegistry() {
    Reset();
    if (!mblnStoreExists()) {
        return;
    }
    mReadNumber("SNMPv3Option", ScanOption);
    // With the option never, the security level and the four texts keep their in-memory values;
    // only the option and protocols were reset.
    if (ScanOption == SNMPV3_SCAN_NEVER) {
        return;
    }
    mReadNumber("SNMPv3SecurityLevel", SecurityLevel);
    mReadNumber("SNMPv3AuthProtocol", AuthProtocol);
    mReadNumber("SNMPv3PrivacyProtocol", PrivacyProtocol);
    // Each text is read and deciphered on its own, so a missing value leaves only its own field
    // untouched.
    for (const TextValue& text : kTexts) {
        mblnReadEncryptedValue(text.name, this->*text.field);
    }
}

bool ZEMSNMPv3Config::SaveToRegistry() {
    mstrLastError.clear();
    if (!mblnStoreExists()) {
        mstrLastError = "The settings store " + StorePath() + " does not exist.";
        return false;
    }
    // Every text is enciphered and checked before anything is written, so a refused save leaves the stored
    // user, context and keys together as they were.
    std::array<std::string, kTexts.size()> cipherTexts;
    // mstrLastError was cleared at entry, so a non-empty message here means this text failed; the
    // loop stops at the first failing text.
    for (size_t i = 0; i < kTexts.size(); ++i) {
        if (!mblnEncryptString(this->*kTexts[i].field, cipherTexts[i])) {
            mstrLastError = std::string(kTexts[i].name) + " could not be enciphered; nothing was saved.";
        } else if (cipherTexts[i].size() > kMaxStoredText) {
            mstrLastError = std::string(kTexts[i].name) + " is too long: its enciphered form has " +
                            std::to_string(cipherTexts[i].size()) + " characters, at most " +
                            std::to_string(kMaxStoredText) + " can be read back; nothing was saved.";
        }
        if (!mstrLastError.empty()) {
            LogError("ZEMSNMPv3Config::SaveToRegistry - %s", mstrLastError.c_str());
            return false;
        }
    }
    // The results are joined with &= rather than &&, so every write is still tried after an
    // earlier one fails; the result is false if any of them failed.
    bool written = mRegistry.mblnWriteRegistryDWORD("SNMPv3Option", static_cast<uint32_t>(ScanOption));
    written &= mRegistry.mblnWriteRegistryDWORD("SNMPv3SecurityLevel", static_cast<uint32_t>(SecurityLevel));
    written &= mRegistry.mblnWriteRegistryDWORD("SNMPv3AuthProtocol", static_cast<uint32_t>(AuthProtocol));
    written &=
        mRegistry.mblnWriteRegistryDWORD("SNMPv3PrivacyProtocol", static_cast<uint32_t>(PrivacyProtocol));
    for (size_t i = 0; i < kTexts.size(); ++i) {
        // These texts are non-empty, since mblnEncryptString returned true for each of them.
        written &= mblnWriteEncryptedValue(kTexts[i].name, cipherTexts[i]);
    }
    if (!written) {
        mstrLastError = "The SNMPv3 settings could not all be written to " + StorePath() + ".";
        LogError("ZEMSNMPv3Config::SaveToRegistry - %s", mstrLastError.c_str());
    }
    return written;
}

// Success is judged by the output alone: a cipher call that reports success but yields nothing
// still counts as a failure.
bool ZEMSNMPv3Config::mblnEncryptString(const std::string& plain, std::string& cipherText) const {
    cipherText.clear();
    std::string error;
    if (!SWCipher::Encipher(mCipherParams(), plain, cipherText, error)) {
        cipherText.clear();
        LogError("ZEMSNMPv3Config::mblnEncryptString - %s", error.c_str());
    }
    return !cipherText.empty();
}

// Same rule as enciphering; a text that deciphers to an empty string also returns false.
bool ZEMSNMPv3Config::mblnDecryptString(const std::string& cipherText, std::string& plain) const {
    plain.clear();
    std::string error;
    if (!SWCipher::Decipher(mCipherParams(), cipherText, plain, error)) {
        plain.clear();
        LogError("ZEMSNMPv3Config::mblnDecryptString - An exception occured while descripting a string.\n%s",
                 error.c_str());
    }
    return !plain.empty();
}

// The cipher's key and IV settings live in the same store as the values they protect.
SWCipherParams ZEMSNMPv3Config::mCipherParams() const {
    const SWRegistryHelpers& registry = mRegistry;
    // The key settings are read through this record's own store reader, so texts written with one
    // store can only be deciphered with that store.
    return SWCipherKeys::SettingsString([&registry](const std::string& name, std::string& value) {
        return registry.mblnReadRegistryString(name, value);
    });
}

// The store is one file: it exists exactly when the product key would.
bool ZEMSNMPv3Config::mblnStoreExists() const {
    // Only readability by this process is tested, so a store file that exists but cannot be read
    // counts as missing.
    return access(StorePath().c_str(), R_OK) == 0;
}

// A missing or unreadable value leaves the field as it was, which after Reset is its reset value.
void ZEMSNMPv3Config::mReadNumber(const char* name, int32_t& field) const {
    uint32_t number = 0;
    if (mRegistry.mblnReadRegistryDWORD(name, number)) {
        field = static_cast<int32_t>(number);
    }
}

// A value that is missing, not a text or too long leaves the field alone; one that does not decipher
// empties it.
bool ZEMSNMPv3Config::mblnReadEncryptedValue(const char* name, std::string& text) const {
    std::string cipherText;
    // A stored text longer than kMaxStoredText is refused here, which is why SaveToRegistry
    // refuses to write one.
    if (!mRegistry.mblnReadRegistryString(name, cipherText, kMaxStoredText)) {
        return false;
    }
    // The deciphering result is ignored: a failure leaves text empty, yet the value still counts
    // as read.
    mblnDecryptString(cipherText, text);
    return true;
}

bool ZEMSNMPv3Config::mblnWriteEncryptedValue(const char* name, const std::string& cipherText) {
    // An empty cipher text is never written, so a stored value is never replaced by an empty one.
    return !cipherText.empty() && mRegistry.mblnWriteRegistryString(name, cipherText);
}
