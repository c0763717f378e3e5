#pragma once

#include <string>
#include <vector>

#include "common/SWCipher.h"

// One script as packed into devices.dat: the keys and version from its header, its whole text.
struct CDeviceScript {
    std::string Name;
    std::string Version;
    std::vector<std::string> Keys;
    std::string Text;
};

// Where a script goes: a core script, which every Lua state loads by its name before the device's own script,
// or a device script, keyed by sysObjectID, enterprise prefix or a key the discovery script names.
enum class DeviceScriptKind { Core, Device };

// Packs Lua device scripts into an enciphered script database ("devices.dat") with a version number.
// Nothing here throws: failures are a false result and an error text.
class CDeviceScriptsBuilder {
  public:
    explicit CDeviceScriptsBuilder(SWCipherParams cipher) : mCipher(std::move(cipher)) {}

    // Reads a script file: its key lines ("--Key:") at the start, the version line ("--Ver:") directly
    // after; CR LF line ends are read as LF. The name is the file name without ".lua". The text must
    // compile as Lua. A core script's every key must be one of the names the engine loads: under any other
    // key it would be packed and never run.
    bool mblnAddFile(const std::string& path, DeviceScriptKind kind = DeviceScriptKind::Device);
    bool mblnAddScript(CDeviceScript script);

    // Writes a new database at path (through a temporary file and a rename), replacing an older one.
    bool mblnWrite(const std::string& path, int version);

    const std::string& GetErrorText() const { return mstrErrorText; }
    const std::vector<CDeviceScript>& Scripts() const { return mScripts; }

    // The header of a script text; false when it has no key line or no version line after them.
    static bool mblnParseHeader(const std::string& text, std::vector<std::string>& keys,
                                std::string& version);

  private:
    bool mblnFail(const std::string& text);

    SWCipherParams mCipher;
    std::vector<CDeviceScript> mScripts;
    std::string mstrErrorText;
};
