#pragma once

#include <cstdint>
#include <string>

// The proxy settings of a program that calls the server, and the cipher of the texts kept in the settings
// store (proxy login and password, SNMPv3 texts).
class CZEMProxySettings {
  public:
    CZEMProxySettings();
    CZEMProxySettings(const CZEMProxySettings&) = default;
    CZEMProxySettings& operator=(const CZEMProxySettings&) = default;
    virtual ~CZEMProxySettings();

    // Direct connection, nothing else set.
    void Clear();

    // text -> gzip -> Blowfish-CBC -> Base64 in 72-character lines. True when the cipher text is not empty.
    bool mblnEncryptString(const std::string& text, std::string& cipherText) const;
    // The reverse; a rejected cipher text is logged (without its content). True when the text is not empty.
    bool mblnDecryptString(const std::string& cipherText, std::string& text) const;

    // 0 direct, 1 auto-detect, 2 the proxy in the address, 3 the account's settings, 4 the script at the
    // address.
    int32_t mintProxyType = 0;
    std::string mstrAddress;
    std::string mstrLogin;     // plain in memory
    std::string mstrPassword;  // plain in memory
    bool mblnAuthenticate = false;
};
