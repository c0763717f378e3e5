#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ScanEngine/CKRLuaScriptLookup.h"
#include "ScanEngine/CScanEnginePluginManager.h"
#include "ScanEngine/IKRDeviceScriptRunner.h"
#include "ScanEngine/KRLuaState.h"
#include "common/SWCipher.h"

struct lua_State;
struct sqlite3;

// The device-script step of one engine: a fresh Lua state per address with the natives, the optional-feature
// flags, the plug-ins' functions and the core scripts; then the device's own script and GetScanResults. What
// it needs of the engine (session, paths or snapshot, log, progress, time limit) comes in the context of
// each run.
class CKRLuaDeviceScriptRunner : public IKRDeviceScriptRunner {
  public:
    static constexpr std::array<const char*, 11> kCoreScripts = {
        "STRICT",      "COMMON",        "DEFAULT",     "DISCOVERY",    "OKICOMMON",    "BROTHERCOMMON",
        "XEROXCOMMON", "SAMSUNGCOMMON", "RICOHCOMMON", "KONICACOMMON", "LEXMARKCOMMON"};

    // Loads the plug-ins from the folder "plugins" beside the program.
    CKRLuaDeviceScriptRunner();
    // Loads the plug-ins from another folder; an empty text means none.
    explicit CKRLuaDeviceScriptRunner(const std::string& pluginFolder);
    ~CKRLuaDeviceScriptRunner() override = default;
    CKRLuaDeviceScriptRunner(const CKRLuaDeviceScriptRunner&) = delete;
    CKRLuaDeviceScriptRunner& operator=(const CKRLuaDeviceScriptRunner&) = delete;

    // Opens the script database, builds the state, runs the device script and translates its results.
    // SCANENGINE_SCANNED or SCANENGINE_UNEXPECTED; on the latter errorText says why.
    ScanEngineResult mintRunDeviceScript(const KRDeviceScriptContext& context, CKRLuaScannedDevices& devices,
                                         int32_t optionalConfigFeatures, std::string& errorText) override;

    // The cipher of the database scripts; by default the script cipher settings, read at first use.
    void mSetScriptCipher(const SWCipherParams& cipher) { mCipher = cipher; }
    const CScanEnginePluginManager& Plugins() const { return mPlugins; }

  private:
    // The state goes to `state` at once, so the caller closes it whatever happens. True when every core
    // script was found and ran.
    bool mblnCreateLuaState(const KRDeviceScriptContext& context, KRLuaStatePtr& state, sqlite3* db,
                            int32_t optionalConfigFeatures, std::string& errorText);
    // Looks the key up (files, then database, then discovery), loads the script and runs its top level. Name
    // and version are reported only for keys with a vendor prefix. False when a lookup, the load or the run
    // failed.
    bool mblnLoadScriptIntoLua(const KRDeviceScriptContext& context, lua_State* L, sqlite3* db,
                               const std::string& key, std::string& scriptName, std::string& scriptVersion,
                               bool& found, std::string& errorText);
    // Asks the script function DiscoverDeviceScript for a database key.
    bool mblnFindDiscoveryScript(const KRDeviceScriptContext& context, sqlite3* db, lua_State* L,
                                 const std::string& vendorId, KRScriptMatch& match, std::string& errorText);
    // Calls GetScanResults with the address and sysObjectID and hands its three results to the translation.
    ScanEngineResult mintGetScanResults(lua_State* L, CKRLuaScannedDevices& devices, std::string& errorText);

    const SWCipherParams& Cipher();
    // From the context's script snapshot when it has one, else from the folder and the connection.
    bool mblnFindInFiles(const KRDeviceScriptContext& context, const std::string& key, KRScriptMatch& match);
    bool mblnFindInDatabase(const KRDeviceScriptContext& context, sqlite3* db, const std::string& key,
                            KRScriptMatch& match, std::string& errorText);
    // Loads the script as a chunk named by its text: compiled once per run when the context has a snapshot.
    static int mintLoadChunk(const KRDeviceScriptContext& context, lua_State* L, const std::string& text);

    CScanEnginePluginManager mPlugins;
    std::optional<SWCipherParams> mCipher;
};
