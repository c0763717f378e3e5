#pragma once

#include <cstdint>
#include <memory>
#include <string>

class SWRegistryHelpers;
class SWServiceManager;

// The proxy settings of a program that calls the server, and the cipher of the texts kept in the settings
// store (proxy login and password, SNMPv3 texts).
class CZEMProxySettings {
  public:
    CZEMProxySettings();
    CZEMProxySettings(const CZEMProxySettings&) = default;
    CZEMProxySettings& operator=(const CZEMProxySettings&) = default;
    virtual ~CZEMProxySettings();

    static constexpr const char* kProxyTypeName = "ProxyType";
    static constexpr const char* kProxyAddressName = "ProxyAddress";
    static constexpr const char* kProxyAuthenticateName = "ProxyAuthenticate";
    static constexpr const char* kProxyLoginName = "ProxyLogin";
    static constexpr const char* kProxyPasswordName = "ProxyPassword";

    // Direct connection, nothing else set.
    void Clear();

    // Reads the stored settings; never fails as a whole, a missing value keeps its default. Without a stored
    // type, a program whose service runs under a named account uses that account's settings (3), any other
    // direct (0). The overload reads another store and asks another service manager (none: the machine's).
    void Load();
    void Load(const SWRegistryHelpers& store, const std::shared_ptr<SWServiceManager>& services);
    // False when a value could not be written (the values after it are then left as they were) or when the
    // login or password could not be enciphered (that value is left as it was, the rest are written).
    bool Save();
    bool Save(SWRegistryHelpers& store);
    // Replaces the settings by the account's proxy settings as they apply to this program's endpoint, or to
    // the URL given; login and password are emptied.
    void DetectSettings();
    void DetectSettings(const std::string& url);

    // text -> gzip -> Blowfish-CBC -> Base64 in 72-character lines. True when the cipher text is not empty.
    // Virtual so that a test can make it fail.
    virtual bool mblnEncryptString(const std::string& text, std::string& cipherText) const;
    // The reverse; a rejected cipher text is logged (without its content). True when the text is not empty.
    bool mblnDecryptString(const std::string& cipherText, std::string& text) const;

    // 0 direct, 1 auto-detect, 2 the proxy in the address, 3 the account's settings, 4 the script at the
    // address.
    int32_t mintProxyType = 0;
    std::string mstrAddress;
    std::string mstrLogin;     // plain in memory
    std::string mstrPassword;  // plain in memory
    bool mblnAuthenticate = false;

  private:
    // Enciphers and writes one secret; false only when the write failed.
    bool mblnSaveSecret(SWRegistryHelpers& store, const char* name, const std::string& text,
                        const char* failure, bool& enciphered) const;
    void mLoadSecret(const SWRegistryHelpers& store, const char* name, std::string& text,
                     const char* failure) const;
};
