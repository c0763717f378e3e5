/*
 * Builds the SWCipherParams for each use of the ciphers from settings read through a replaceable
 * reader, falling back to built-in hex defaults. A process-wide reader guarded by gReaderLock is
 * copied out by InstalledReader; when none is installed, the product's settings store is read
 * instead. HexSetting accepts a setting only when it is hex of one of the listed digit counts. The
 * three kinds of params differ only in key byte count, gzip and line breaks.
 */
#include "common/SWCipherKeys.h"

#include <mutex>

#include "platform/SWSettingsStore.h"

namespace {

// Guards gReader against a concurrent SetSettingReader.
std::mutex gReaderLock;
SWSettingReader gReader;

// Without an installed reader the keys come from the product's settings store.
bool ReadFromSettingsStore(const std::string& name, std::string& value) {
    return SWSettingsStore().ReadString(name, value);
}

SWSettingReader InstalledReader() {
    std::lock_guard<std::mutex> guard(gReaderLock);
    // A copy is returned, so the reader is called after the lock has been released.
    return gReader ? gReader : SWSettingReader(ReadFromSettingsStore);
}

// The setting when it is hex of one of the accepted lengths (in digits), else the default.
std::string HexSetting(const SWSettingReader& reader, const char* name, const char* fallback,
                       std::initializer_list<size_t> lengths) {
    std::string value;
    // An empty reader, a missing setting or text that is not hex all give the default.
    if (!reader || !reader(name, value) || !SWCipher::IsHex(value)) {
        return fallback;
    }
    // Any digit count not in the list gives the default. For example, a 62-digit settings key is
    // replaced by the 64-digit default rather than being used shortened.
    for (size_t length : lengths) {
        if (value.size() == length) {
            return value;
        }
    }
    return fallback;
}

SWCipherParams Params(std::string keyHex, std::string ivHex, size_t keyBytes, bool gzip, bool lines) {
    SWCipherParams params;
    params.keyHex = std::move(keyHex);
    params.ivHex = std::move(ivHex);
    params.keyBytes = keyBytes;
    params.gzip = gzip;
    params.base64Lines = lines;
    return params;
}

std::string SettingsKey(const SWSettingReader& reader) {
    return HexSetting(reader, SWCipherKeys::kSettingsKeyName, SWCipherKeys::kDefaultSettingsKey, {64});
}

std::string SettingsIV(const SWSettingReader& reader) {
    return HexSetting(reader, SWCipherKeys::kSettingsIVName, SWCipherKeys::kDefaultSettingsIV, {16});
}

}  // namespace

SWCipherParams SWCipherKeys::SettingsString(const SWSettingReader& reader) {
    return Params(SettingsKey(reader), SettingsIV(reader), 16, true, true);
}

SWCipherParams SWCipherKeys::Upload(const SWSettingReader& reader) {
    // Same key text as SettingsString, but with keyBytes 32 all 64 digits become the key.
    return Params(SettingsKey(reader), SettingsIV(reader), 32, true, false);
}

SWCipherParams SWCipherKeys::Script(const SWSettingReader& reader) {
    // Script databases may carry the long 102-digit key text; only its first 32 bytes are the key.
    return Params(HexSetting(reader, kScriptKeyName, kDefaultScriptKey, {64, 102}),
                  HexSetting(reader, kScriptIVName, kDefaultScriptIV, {16}), 32, false, false);
}

void SWCipherKeys::SetSettingReader(SWSettingReader reader) {
    // Installing an empty function makes the overloads read the settings store again.
    std::lock_guard<std::mutex> guard(gReaderLock);
    gReader = std::move(reader);
}

SWCipherParams SWCipherKeys::SettingsString() {
    return SettingsString(InstalledReader());
}

SWCipherParams SWCipherKeys::Upload() {
    return Upload(InstalledReader());
}

SWCipherParams SWCipherKeys::Script() {
    return Script(InstalledReader());
}
