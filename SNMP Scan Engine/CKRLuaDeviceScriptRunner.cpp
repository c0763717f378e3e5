/*
 * Loads and runs the Lua scripts for one device scan. The database is opened first and a fresh
 * state is built for each run. That state gets the standard libraries with os.exit replaced, the
 * engine natives, the optional-feature table, an instruction-count time hook and the plug-ins, and
 * then each core script is run in it. The script matched to the device's sysObjectID is loaded
 * next and the scan entry is called. Each Lua step that can raise runs under lua_cpcall with a
 * small struct carrying inputs and outputs, so failures return as error text and a result code
 * rather than a panic.
 */
#include "SNMP Scan Engine/CKRLuaDeviceScriptRunner.h"

#include <lua.hpp>

#include "SNMP Scan Engine/CKRLuaNatives.h"
#include "SNMP Scan Engine/CKRLuaScriptResults.h"
#include "SNMP Scan Engine/CKRScriptDatabase.h"
#include "SNMP Scan Engine/KRLuaErrorText.h"
#include "common/SWCipherKeys.h"

namespace {

// Given for both bad answers from DiscoverDeviceScript: a second result that is not a boolean, or
// a true flag with a key that is neither string nor number.
constexpr const char* kInvalidDiscoveryAnswer = "Invalid parameter returned from mblnFindDiscoveryScript";

// Registry key of the engine for the time-limit hook (a script can overwrite LUA_CALLER, not the registry).
const char kEngineKey = 0;
// The hook fires once per this many VM instructions, so a script is stopped at most this many
// instructions after its address runs out of time.
constexpr int kHookInstructions = 10000;

// A script that loops must not hold its scan thread: once the address is out of time, every Lua instruction
// raises, so not even a script that catches errors in a loop can go on.
void TimeLimitHook(lua_State* L, lua_Debug* /*ar*/) {
    // The key is the address of kEngineKey, which no script can produce, so the lookup finds only
    // the pointer SetupBody stored.
    lua_pushlightuserdata(L, const_cast<char*>(&kEngineKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const auto* engine = static_cast<const CKRLuaScanEngine*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (engine != nullptr && engine->mblnTimeLimitPassed()) {
        // Re-arming the hook with a count of 1 makes every later instruction raise too, so a pcall
        // that swallows this error cannot keep running.
        lua_sethook(L, &TimeLimitHook, LUA_MASKCOUNT, 1);
        luaL_error(L, "The script ran out of the time allowed for this address.");
    }
}

// Scripts run inside the service: ending the process is not theirs to do.
int NoExit(lua_State* L) {
    // luaL_error does not return; the return only satisfies the lua_CFunction signature.
    return luaL_error(L, "os.exit is not available to device scripts.");
}

struct SetupCall {
    CKRLuaScanEngine* engine;
    int32_t features;
};

// Everything that fills a new state runs in protected mode: a failure ends as a status, never as a panic.
int SetupBody(lua_State* L) {
    // lua_cpcall hands the struct in as the only argument, a light userdata at index 1; it is read
    // before the stack is cleared.
    const auto* call = static_cast<const SetupCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    luaL_openlibs(L);
    // The stack is emptied again so the os table fetched next is the only value on it and sits at
    // -2 once NoExit is pushed.
    lua_settop(L, 0);
    lua_getglobal(L, "os");
    lua_pushcfunction(L, &NoExit);
    lua_setfield(L, -2, "exit");
    lua_pop(L, 1);
    // The engine pointer is stored twice: in the registry for TimeLimitHook, and as the global
    // LUA_CALLER that scripts can see and overwrite.
    lua_pushlightuserdata(L, const_cast<char*>(&kEngineKey));
    lua_pushlightuserdata(L, call->engine);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, call->engine);
    lua_setglobal(L, "LUA_CALLER");
    CKRLuaNatives::Register(L, call->engine);
    // Keyed by each flag's own value; for example, features holding only
    // OPTIONALFEATURE_DEVICE_TOTALS give that key true and OPTIONALFEATURE_ALPHANUMERIC_SERIALS
    // false.
    lua_createtable(L, 2, 0);
    for (int k : {OPTIONALFEATURE_DEVICE_TOTALS, OPTIONALFEATURE_ALPHANUMERIC_SERIALS}) {
        lua_pushboolean(L, (call->features & k) != 0 ? 1 : 0);
        lua_rawseti(L, -2, k);
    }
    lua_setglobal(L, "GlobalOptionalConfigFeatures");
    return 0;
}

// Carries the vendor id in and DiscoverDeviceScript's two results out, checked after lua_cpcall
// returns.
struct DiscoveryCall {
    std::string vendorId;
    bool flagIsBoolean = false;
    bool flag = false;
    bool keyIsText = false;
    std::string key;
};

int DiscoveryBody(lua_State* L) {
    auto* call = static_cast<DiscoveryCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_getglobal(L, "DiscoverDeviceScript");
    lua_pushlstring(L, call->vendorId.data(), call->vendorId.size());
    // A missing DiscoverDeviceScript or an error inside it raises here, and lua_cpcall turns that
    // into a status; the key lands at index 1 and the flag at 2.
    lua_call(L, 1, 2);
    call->flagIsBoolean = lua_type(L, 2) == LUA_TBOOLEAN;
    call->flag = lua_toboolean(L, 2) != 0;
    const int keyType = lua_type(L, 1);
    // A number counts as a key because lua_tolstring converts it to text.
    call->keyIsText = keyType == LUA_TSTRING || keyType == LUA_TNUMBER;
    if (call->keyIsText) {
        size_t length = 0;
        const char* key = lua_tolstring(L, 1, &length);
        call->key.assign(key, length);
    }
    return 0;
}

struct ScanCall {
    CKRLuaScannedDevices* devices;
    std::string* errorText;
    // Stays SCANENGINE_UNEXPECTED unless mintCallGetScanResults returns.
    int result = SCANENGINE_UNEXPECTED;
};

int ScanBody(lua_State* L) {
    auto* call = static_cast<ScanCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    call->result = mintCallGetScanResults(L, *call->devices, *call->errorText);
    return 0;
}

enum class Source { File, Database, Discovery };

}  // namespace

void KRLuaStateCloser::operator()(lua_State* L) const {
    lua_close(L);
}

CKRLuaDeviceScriptRunner::CKRLuaDeviceScriptRunner(CKRLuaScanEngine& engine) : mEngine(engine) {
    mPlugins.LoadPlugins();
}

CKRLuaDeviceScriptRunner::CKRLuaDeviceScriptRunner(CKRLuaScanEngine& engine, const std::string& pluginFolder)
    : mEngine(engine) {
    mPlugins.LoadPlugins(pluginFolder);
}

// The script keys are fetched on first use and kept for the runner's lifetime.
const SWCipherParams& CKRLuaDeviceScriptRunner::Cipher() {
    if (!mCipher) {
        mCipher = SWCipherKeys::Script();
    }
    return *mCipher;
}

// The result is SCANENGINE_UNEXPECTED when the database, state or device script fails; otherwise
// it is the scan's own result. A device with no matching script still scans, using only the core
// scripts, with an empty script name and version.
int CKRLuaDeviceScriptRunner::mintRunDeviceScript(CKRLuaScannedDevices& devices,
                                                  int32_t optionalConfigFeatures, std::string& errorText) {
    errorText.clear();
    CKRScriptDatabase database;
    std::string openError;
    if (!database.Open(mEngine.DatabasePath(), openError)) {
        errorText = "Failed to open script database at " + mEngine.DatabasePath() + ".";
        return SCANENGINE_UNEXPECTED;
    }
    // Declared after the database, so the state is closed first.
    KRLuaStatePtr state;
    if (!mblnCreateLuaState(state, database.Handle(), optionalConfigFeatures, errorText)) {
        return SCANENGINE_UNEXPECTED;
    }
    std::string name;
    std::string version;
    bool found = false;
    // found is not checked: a missing device script counts as success here, unlike a missing core
    // script.
    if (!mblnLoadScriptIntoLua(state.get(), database.Handle(), devices.SysObjectID, name, version, found,
                               errorText)) {
        return SCANENGINE_UNEXPECTED;
    }
    devices.ScriptName = name;
    devices.ScriptVersion = version;
    return mintGetScanResults(state.get(), devices, errorText);
}

bool CKRLuaDeviceScriptRunner::mblnCreateLuaState(KRLuaStatePtr& state, sqlite3* db,
                                                  int32_t optionalConfigFeatures, std::string& errorText) {
    state.reset(luaL_newstate());
    lua_State* L = state.get();
    if (!L) {
        errorText = "Could not create a Lua state.";
        return false;
    }
    SetupCall setup{&mEngine, optionalConfigFeatures};
    if (lua_cpcall(L, &SetupBody, &setup) != 0) {
        errorText = "Could not prepare a Lua state: " + KRLuaErrorText(L, -1);
        lua_pop(L, 1);
        return false;
    }
    // The hook is set after setup but before the plug-ins and core scripts, so all of those
    // already run under the address time limit.
    lua_sethook(L, &TimeLimitHook, LUA_MASKCOUNT, kHookInstructions);
    mPlugins.InitializePlugins(L);
    for (const char* core : kCoreScripts) {
        std::string name;
        std::string version;
        bool found = false;
        const bool loaded = mblnLoadScriptIntoLua(L, db, core, name, version, found, errorText);
        // A core script that is absent fails with this prefix; one that is found but fails to load
        // or run keeps the error text it already set.
        if (!found) {
            errorText = "One of the core scripts could not be loaded: " + errorText;
            return false;
        }
        if (!loaded) {
            return false;
        }
    }
    return true;
}

bool CKRLuaDeviceScriptRunner::mblnLoadScriptIntoLua(lua_State* L, sqlite3* db, const std::string& key,
                                                     std::string& scriptName, std::string& scriptVersion,
                                                     bool& found, std::string& errorText) {
    // The lookup tries files by key, then files by vendor id, then the database by key, then the
    // database by vendor id, and finally discovery. Each step runs only while the previous ones
    // succeeded without a match.
    const std::string vendorId = CKRLuaScriptLookup::VendorId(key);
    if (!vendorId.empty()) {
        mEngine.mLogMessage("CKRLuaScanEngine::mblnLoadScriptIntoLua - Key: %s, VendorId: %s", 1, key.c_str(),
                            vendorId.c_str());
    }
    KRScriptMatch match;
    Source source = Source::File;
    std::string matchedKey = key;
    bool ok = CKRLuaScriptLookup::mblnFindScriptInFiles(mEngine.ScriptFolder(), key, match);
    if (ok && !match.Found && !vendorId.empty()) {
        matchedKey = vendorId;
        ok = CKRLuaScriptLookup::mblnFindScriptInFiles(mEngine.ScriptFolder(), vendorId, match);
    }
    if (ok && !match.Found) {
        source = Source::Database;
        matchedKey = key;
        ok = CKRLuaScriptLookup::mblnFindScriptInDatabase(db, Cipher(), key, match, errorText);
    }
    if (ok && !match.Found && !vendorId.empty()) {
        matchedKey = vendorId;
        ok = CKRLuaScriptLookup::mblnFindScriptInDatabase(db, Cipher(), vendorId, match, errorText);
    }
    if (ok && !match.Found) {
        source = Source::Discovery;
        // Discovery is passed the vendor id even when it is empty.
        ok = mblnFindDiscoveryScript(db, L, vendorId, match, errorText);
    }
    // Not finding a script is not an error: it returns ok with found false, and scriptName and
    // scriptVersion are left untouched.
    found = ok && match.Found;
    if (!found) {
        if (!vendorId.empty()) {
            mEngine.mLogMessage("CLuaScanEngine::mblnLoadScriptIntoLua - No match found. Using default scan.",
                                1);
        }
        return ok;
    }
    if (!vendorId.empty()) {
        scriptName = match.Name;
        scriptVersion = match.Version;
        if (source == Source::Discovery) {
            mEngine.mLogMessage(
                "CLuaScanEngine::mblnLoadScriptIntoLua - Found match %s, version %s using discovery.", 1,
                match.Name.c_str(), match.Version.c_str());
        } else {
            mEngine.mLogMessage(
                "CLuaScanEngine::mblnLoadScriptIntoLua - Found match %s, version %s in %s on %s", 1,
                match.Name.c_str(), match.Version.c_str(), source == Source::Database ? "database" : "file",
                matchedKey.c_str());
        }
    }
    // The chunk is named by its own text, as the standard string loader names it.
    if (luaL_loadbuffer(L, match.Text.data(), match.Text.size(), match.Text.c_str()) != 0) {
        errorText = "Error in lua script file for key " + key + ": " + KRLuaErrorText(L, -1) + ".";
        lua_pop(L, 1);
        return false;
    }
    // Running the chunk defines its globals, such as GetScanResults, in the shared state; a later
    // script's definitions overwrite an earlier one's.
    if (lua_pcall(L, 0, 0, 0) != 0) {
        errorText = "Error in executing script for key " + key + ": " + KRLuaErrorText(L, -1);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

bool CKRLuaDeviceScriptRunner::mblnFindDiscoveryScript(sqlite3* db, lua_State* L, const std::string& vendorId,
                                                       KRScriptMatch& match, std::string& errorText) {
    // Cleared first so that a false flag or an error leaves match.Found false.
    match = KRScriptMatch();
    DiscoveryCall call;
    call.vendorId = vendorId;
    if (lua_cpcall(L, &DiscoveryBody, &call) != 0) {
        errorText = "Error in executing script: " + KRLuaErrorText(L, -1);
        lua_pop(L, 1);
        return false;
    }
    if (!call.flagIsBoolean) {
        errorText = kInvalidDiscoveryAnswer;
        return false;
    }
    // A false flag means no script applies: this is success with no match.
    if (!call.flag) {
        return true;
    }
    if (!call.keyIsText) {
        errorText = kInvalidDiscoveryAnswer;
        return false;
    }
    return CKRLuaScriptLookup::mblnFindScriptInDatabase(db, Cipher(), call.key, match, errorText);
}

int CKRLuaDeviceScriptRunner::mintGetScanResults(lua_State* L, CKRLuaScannedDevices& devices,
                                                 std::string& errorText) {
    ScanCall call{&devices, &errorText};
    // Errors raised by the scan end up here; otherwise call.result carries whatever the scan entry
    // returned.
    if (lua_cpcall(L, &ScanBody, &call) != 0) {
        errorText = "Error scanning device: " + KRLuaErrorText(L, -1);
        lua_pop(L, 1);
        return SCANENGINE_UNEXPECTED;
    }
    return call.result;
}
