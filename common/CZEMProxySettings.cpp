/*
 * Loads, saves and detects the proxy settings. Login and password are kept enciphered in the
 * settings store and plain only in memory, where Blank wipes them on Clear and on destruction.
 * Load starts from Clear, so a value missing from the store keeps its default. Save writes the
 * plain values first and the two secrets after them. DetectSettings maps the HTTP client's proxy
 * answer onto the stored proxy types.
 */
#include "common/CZEMProxySettings.h"

#include <cstring>

#include "common/SWCipher.h"
#include "common/SWCipherKeys.h"
#include "common/SWProgramLog.h"
#include "common/SWRegistryHelpers.h"
#include "common/SWWinHTTP2.h"
#include "common/ServiceControl.h"
#include "common/ZEMServerSettings.h"

namespace {

// Cipher texts grow with gzip, padding and Base64: a password of a hundred characters no longer fits the
// ordinary 259-byte read, and a value that was saved must load again.
constexpr size_t kMaxCipherText = 4096;

// explicit_bzero overwrites the characters in a way the compiler may not drop as a dead store;
// clear alone would leave the bytes in the buffer.
void Blank(std::string& text) {
    if (!text.empty()) {
        explicit_bzero(text.data(), text.size());
    }
    text.clear();
}

}  // namespace

CZEMProxySettings::CZEMProxySettings() {
    Clear();
}

CZEMProxySettings::~CZEMProxySettings() {
    Blank(mstrLogin);
    Blank(mstrPassword);
}

void CZEMProxySettings::Clear() {
    mintProxyType = 0;
    mstrAddress.clear();
    Blank(mstrLogin);
    Blank(mstrPassword);
    mblnAuthenticate = false;
}

bool CZEMProxySettings::mblnEncryptString(const std::string& text, std::string& cipherText) const {
    std::string error;
    // The error text from Encipher is dropped; a failure shows only as an empty cipher text, which
    // the return value treats as failure.
    if (!SWCipher::Encipher(SWCipherKeys::SettingsString(), text, cipherText, error)) {
        cipherText.clear();
    }
    return !cipherText.empty();
}

bool CZEMProxySettings::mblnDecryptString(const std::string& cipherText, std::string& text) const {
    static const char* const kMessage =
        "ZEMProxySettings::mblnDecryptString - An exception occured while descripting a string.";
    std::string error;
    // Only the library's error text is logged, when there is one, never the cipher text itself.
    if (!SWCipher::Decipher(SWCipherKeys::SettingsString(), cipherText, text, error)) {
        if (error.empty()) {
            LogError("%s", kMessage);
        } else {
            LogError("%s\n%s", kMessage, error.c_str());
        }
    }
    // Success means a non-empty text, so mLoadSecret treats a secret that deciphers to empty the
    // same way as a rejected one.
    return !text.empty();
}

void CZEMProxySettings::Load() {
    Load(SWRegistryHelpers(), nullptr);
}

void CZEMProxySettings::Load(const SWRegistryHelpers& store,
                             const std::shared_ptr<SWServiceManager>& services) {
    Clear();
    uint32_t number = 0;
    if (store.mblnReadRegistryDWORD(kProxyTypeName, number)) {
        mintProxyType = static_cast<int32_t>(number);
    } else {
        // Nothing is written back: the choice follows the service's account until a type is saved.
        std::unique_ptr<ServiceControl> service =
            services ? std::make_unique<ServiceControl>(ZEMServerSettings::ServiceName(), services)
                     : std::make_unique<ServiceControl>(ZEMServerSettings::ServiceName());
        std::string domain;
        std::string user;
        bool named = false;
        // Type 3 only when the logon account can be read and is a named account; otherwise direct
        // (0).
        mintProxyType = service->GetLogonAccount(domain, user, named) && named ? 3 : 0;
    }
    store.mblnReadRegistryString(kProxyAddressName, mstrAddress);
    number = 0;
    // Any nonzero stored number turns authentication on; a missing value leaves it off.
    mblnAuthenticate = store.mblnReadRegistryDWORD(kProxyAuthenticateName, number) && number != 0;
    mLoadSecret(store, kProxyLoginName, mstrLogin, "CZEMProxySettings - Failed to decrypt the proxy login.");
    mLoadSecret(store, kProxyPasswordName, mstrPassword,
                "CZEMProxySettings - Failed to decrypt the proxy password.");
}

void CZEMProxySettings::mLoadSecret(const SWRegistryHelpers& store, const char* name, std::string& text,
                                    const char* failure) const {
    std::string cipherText;
    // kMaxCipherText lets a long cipher text load. A missing or empty value leaves the secret
    // empty, as Clear set it, without an error.
    if (!store.mblnReadRegistryString(name, cipherText, kMaxCipherText) || cipherText.empty()) {
        return;
    }
    if (!mblnDecryptString(cipherText, text)) {
        LogError("%s", failure);
        // Whatever Decipher left in text is wiped, so a secret that failed to decipher loads as
        // empty.
        Blank(text);
    }
}

bool CZEMProxySettings::Save() {
    SWRegistryHelpers store;
    return Save(store);
}

bool CZEMProxySettings::Save(SWRegistryHelpers& store) {
    // The three plain values are written in order, and the first failed write stops the rest; the
    // secrets are then not touched.
    if (!store.mblnWriteRegistryDWORD(kProxyTypeName, static_cast<uint32_t>(mintProxyType)) ||
        !store.mblnWriteRegistryString(kProxyAddressName, mstrAddress) ||
        !store.mblnWriteRegistryDWORD(kProxyAuthenticateName, mblnAuthenticate ? 1 : 0)) {
        return false;
    }
    // mblnSaveSecret clears this flag when a secret cannot be enciphered; that does not stop the
    // other secret from being written.
    bool enciphered = true;
    if (!mblnSaveSecret(store, kProxyLoginName, mstrLogin,
                        "CZEMProxySettings - Failed to encrypt the proxy login.", enciphered) ||
        !mblnSaveSecret(store, kProxyPasswordName, mstrPassword,
                        "CZEMProxySettings - Failed to encrypt the proxy password.", enciphered)) {
        return false;
    }
    // A secret that could not be enciphered was not saved: the caller must not take the settings as stored.
    return enciphered;
}

bool CZEMProxySettings::mblnSaveSecret(SWRegistryHelpers& store, const char* name, const std::string& text,
                                       const char* failure, bool& enciphered) const {
    if (text.empty()) {
        // An empty secret is stored as an empty string, which replaces any cipher text saved
        // before.
        return store.mblnWriteRegistryString(name, "");
    }
    std::string cipherText;
    if (!mblnEncryptString(text, cipherText)) {
        LogError("%s", failure);
        enciphered = false;
        // Returns true so that Save goes on to the next secret. This name's stored value stays as
        // it was, and the flag reports the failure.
        return true;
    }
    return store.mblnWriteRegistryString(name, cipherText);
}

void CZEMProxySettings::DetectSettings() {
    DetectSettings(ZEMServerSettings::Read().mstrServiceURL);
}

void CZEMProxySettings::DetectSettings(const std::string& url) {
    SWWinHTTP2 client("Korvane ZEM");
    // Login, password and authentication are reset even when detection fails below; on failure the
    // type falls back to direct (0).
    Blank(mstrPassword);
    Blank(mstrLogin);
    mblnAuthenticate = false;
    int32_t type = 0;
    std::string proxy;
    std::string scriptUrl;
    bool socks = false;
    if (!client.GetIEProxySettings(url, type, proxy, scriptUrl, socks)) {
        mintProxyType = 0;
        return;
    }
    // Client type 2, a named proxy, stays 2 with its address. Type 1 with a script URL becomes 4,
    // with the script as the address. Type 1 without a script is auto-detect (1), and any other
    // type is direct (0).
    if (type == 2) {
        mintProxyType = 2;
        mstrAddress = proxy;
    } else if (type == 1 && !scriptUrl.empty()) {
        mintProxyType = 4;
        mstrAddress = scriptUrl;
    } else if (type == 1) {
        mintProxyType = 1;
        mstrAddress.clear();
    } else {
        mintProxyType = 0;
        mstrAddress.clear();
    }
}
