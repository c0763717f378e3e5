#include "common/CZEMProxySettings.h"

#include <cstring>

#include "common/SWCipher.h"
#include "common/SWCipherKeys.h"
#include "common/SWProgramLog.h"

namespace {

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
    if (!SWCipher::Encipher(SWCipherKeys::SettingsString(), text, cipherText, error)) {
        cipherText.clear();
    }
    return !cipherText.empty();
}

bool CZEMProxySettings::mblnDecryptString(const std::string& cipherText, std::string& text) const {
    static const char* const kMessage =
        "ZEMProxySettings::mblnDecryptString - An exception occured while descripting a string.";
    std::string error;
    if (!SWCipher::Decipher(SWCipherKeys::SettingsString(), cipherText, text, error)) {
        if (error.empty()) {
            LogError("%s", kMessage);
        } else {
            LogError("%s\n%s", kMessage, error.c_str());
        }
    }
    return !text.empty();
}
