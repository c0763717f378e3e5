#pragma once

#include <functional>
#include <string>

#include "common/SWCipher.h"

// Reads one setting by name; false when it is missing.
using SWSettingReader = std::function<bool(const std::string& name, std::string& value)>;

// Key and IV texts of the system's ciphers. They are settings with built-in defaults; a setting that is
// missing, of the wrong length or not hex leaves its default.
class SWCipherKeys {
  public:
    static constexpr const char* kSettingsKeyName = "SettingsCipherKey";
    static constexpr const char* kSettingsIVName = "SettingsCipherIV";
    static constexpr const char* kScriptKeyName = "ScriptCipherKey";
    static constexpr const char* kScriptIVName = "ScriptCipherIV";

    static constexpr const char* kDefaultSettingsKey =
        "4FD271EFB8716FA75CEDEB59355A5DEF2AE420E7E2754F120CEAC92976FF9413";
    static constexpr const char* kDefaultSettingsIV = "2A6869AD6B1304F0";
    static constexpr const char* kDefaultScriptKey =
        "C490A95FCA92F0D65411C230F9BCE7D9D98DD4FB979AAAE21735EAB62ADDA178";
    static constexpr const char* kDefaultScriptIV = "68EB5B3AE3B1A3E3";

    // Settings strings (proxy login and password, SNMPv3 texts): first 16 key bytes, gzip, 72-character
    // lines.
    static SWCipherParams SettingsString(const SWSettingReader& reader);
    // Upload files: the settings key text with all 32 bytes, gzip, no line breaks.
    static SWCipherParams Upload(const SWSettingReader& reader);
    // Device scripts: first 32 bytes of the script key text, no gzip, no line breaks.
    static SWCipherParams Script(const SWSettingReader& reader);

    // The reader the overloads without one use; an empty reader (the start state) reads the product's
    // settings store.
    static void SetSettingReader(SWSettingReader reader);
    static SWCipherParams SettingsString();
    static SWCipherParams Upload();
    static SWCipherParams Script();
};
