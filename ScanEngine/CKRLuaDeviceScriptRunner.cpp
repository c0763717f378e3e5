/*
 * Runs the device-script step for one address. It opens the script database, unless the context
 * brings a snapshot, and builds a fresh Lua state inside a protected call. It sets an
 * instruction-count hook that raises once the address's time limit has passed, then loads the core
 * scripts. It then finds the device's own script by sysObjectID (files, then database, then
 * DiscoverDeviceScript), runs its top level and calls GetScanResults. Every call into Lua goes
 * through lua_cpcall or lua_pcall, so a script error comes back as SCANENGINE_UNEXPECTED with a
 * text. The run's context reaches the natives and the hook through the registry and LUA_CALLER.
 */
#include "ScanEngine/CKRLuaDeviceScriptRunner.h"

#include <lua.hpp>

#include "ScanEngine/CKRLuaNatives.h"
#include "ScanEngine/CKRLuaScanConfig.h"
#include "ScanEngine/CKRLuaScriptResults.h"
#include "ScanEngine/CKRScriptDatabase.h"
#include "ScanEngine/KRLuaErrorText.h"
#include "ScanEngine/KRPluginDeadline.h"
#include "ScanEngine/ScanEngineTypes.h"
#include "common/SWCipherKeys.h"
#include "common/SWLogger.h"

namespace {

// The same text is used for both malformed discovery answers: a flag that is not a boolean, and a
// true flag with no usable key.
constexpr const char* kInvalidDiscoveryAnswer = "Invalid parameter returned from mblnFindDiscoveryScript";

// Registry key of the context for the time-limit hook (a script can overwrite LUA_CALLER, not the registry).
const char kContextKey = 0;
// The hook first fires every 10000 instructions; once the deadline has passed, it is re-armed to
// fire on every instruction.
constexpr int kHookInstructions = 10000;

// A script that loops must not hold its scan thread: once the address is out of time, every Lua instruction
// raises, so not even a script that catches errors in a loop can go on.
void TimeLimitHook(lua_State* L, lua_Debug* /*ar*/) {
    // The address of kContextKey is a registry key no script can name; SetupBody stored the
    // context under it.
    lua_pushlightuserdata(L, const_cast<char*>(&kContextKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const auto* context = static_cast<const KRDeviceScriptContext*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    if (context != nullptr && context->mblnTimeLimitPassed()) {
        // Narrowing the count from 10000 to 1 is what puts each later instruction through this
        // check.
        lua_sethook(L, &TimeLimitHook, LUA_MASKCOUNT, 1);
        luaL_error(L, "The script ran out of the time allowed for this address.");
    }
}

// Scripts run inside the service: ending the process is not theirs to do.
int NoExit(lua_State* L) {
    return luaL_error(L, "os.exit is not available to device scripts.");
}

// Passed by address through lua_cpcall, which hands it to SetupBody as the light userdata at stack
// index 1.
struct SetupCall {
    const KRDeviceScriptContext* context;
    int32_t features;
};

// Everything that fills a new state runs in protected mode: a failure ends as a status, never as a panic.
int SetupBody(lua_State* L) {
    // The userdata is read before the stack is cleared, because index 1 is the only place it is
    // kept.
    const auto* call = static_cast<const SetupCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    luaL_openlibs(L);
    lua_settop(L, 0);
    lua_getglobal(L, "os");
    lua_pushcfunction(L, &NoExit);
    lua_setfield(L, -2, "exit");
    lua_pop(L, 1);
    // The natives and the hook see only the context of this run, never the engine itself.
    void* context = const_cast<KRDeviceScriptContext*>(call->context);
    lua_pushlightuserdata(L, const_cast<char*>(&kContextKey));
    lua_pushlightuserdata(L, context);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, context);
    lua_setglobal(L, "LUA_CALLER");
    KRSetPluginDeadline(L, call->context->Deadline);
    CKRLuaNatives::Register(L, call->context);
    // Scripts read GlobalOptionalConfigFeatures[flag] for each of the two flags; a flag that is
    // not set in features is stored as false rather than left nil.
    lua_createtable(L, 2, 0);
    for (int k : {OPTIONALFEATURE_DEVICE_TOTALS, OPTIONALFEATURE_ALPHANUMERIC_SERIALS}) {
        lua_pushboolean(L, (call->features & k) != 0 ? 1 : 0);
        lua_rawseti(L, -2, k);
    }
    lua_setglobal(L, "GlobalOptionalConfigFeatures");
    return 0;
}

// Carries the vendor id in and DiscoverDeviceScript's two answers out as plain C++ values, so
// nothing on the Lua stack is needed once the protected call returns.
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
    // The stack was emptied first, so the key lands at index 1 and the flag at 2; a missing
    // DiscoverDeviceScript or an error inside it raises here and fails the cpcall.
    lua_call(L, 1, 2);
    call->flagIsBoolean = lua_type(L, 2) == LUA_TBOOLEAN;
    call->flag = lua_toboolean(L, 2) != 0;
    const int keyType = lua_type(L, 1);
    // A number counts as a key: lua_tolstring turns it into its text, so 42 becomes "42".
    call->keyIsText = keyType == LUA_TSTRING || keyType == LUA_TNUMBER;
    if (call->keyIsText) {
        size_t length = 0;
        const char* key = lua_tolstring(L, 1, &length);
        call->key.assign(key, length);
    }
    return 0;
}

// result starts as SCANENGINE_UNEXPECTED and keeps that value if ScanBody raises before it
// assigns.
struct ScanCall {
    CKRLuaScannedDevices* devices;
    std::string* errorText;
    ScanEngineResult result = SCANENGINE_UNEXPECTED;
};

int ScanBody(lua_State* L) {
    auto* call = static_cast<ScanCall*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    call->result = KRCallGetScanResults(L, *call->devices, *call->errorText);
    return 0;
}

// Records where the match came from; it is used only to word the log line.
enum class Source { File, Database, Discovery };

}  // namespace

CKRLuaDeviceScriptRunner::CKRLuaDeviceScriptRunner() {
    // The plug-ins are loaded once per runner and are set up again in every new state by
    // mblnCreateLuaState.
    mPlugins.LoadPlugins();
}

CKRLuaDeviceScriptRunner::CKRLuaDeviceScriptRunner(const std::string& pluginFolder) {
    mPlugins.LoadPlugins(pluginFolder);
}

const SWCipherParams& CKRLuaDeviceScriptRunner::Cipher() {
    // Read on first use unless mSetScriptCipher set one earlier; only the database lookup without
    // a snapshot needs it.
    if (!mCipher) {
        mCipher = SWCipherKeys::Script();
    }
    return *mCipher;
}

ScanEngineResult CKRLuaDeviceScriptRunner::mintRunDeviceScript(const KRDeviceScriptContext& context,
                                                               CKRLuaScannedDevices& devices,
                                                               int32_t optionalConfigFeatures,
                                                               std::string& errorText) {
    // Cleared first, so a success carries no text left from an earlier run.
    errorText.clear();
    CKRScriptDatabase database;
    std::string openError;
    // With a snapshot the local database is never opened, and every database lookup below goes to
    // the snapshot, which does not use the db handle.
    const bool opened =
        context.Scripts ? context.Scripts->DatabaseOpen() : database.Open(context.DatabasePath, openError);
    if (!opened) {
        errorText = "Failed to open script database at " + context.DatabasePath + ".";
        return SCANENGINE_UNEXPECTED;
    }
    // Declared after the database, so the state is closed first.
    KRLuaStatePtr state;
    // The core scripts are loaded here, before the device's own script, so their globals already
    // exist when its top level runs.
    if (!mblnCreateLuaState(context, state, database.Handle(), optionalConfigFeatures, errorText)) {
        return SCANENGINE_UNEXPECTED;
    }
    std::string name;
    std::string version;
    bool found = false;
    // The sysObjectID is the key; when nothing matches anywhere the call still succeeds, and
    // GetScanResults is whatever the core scripts defined.
    if (!mblnLoadScriptIntoLua(context, state.get(), database.Handle(), devices.SysObjectID, name, version,
                               found, errorText)) {
        return SCANENGINE_UNEXPECTED;
    }
    // Both stay empty when the key has no vendor part, because only then does
    // mblnLoadScriptIntoLua fill them.
    devices.ScriptName = name;
    devices.ScriptVersion = version;
    return mintGetScanResults(state.get(), devices, errorText);
}

bool CKRLuaDeviceScriptRunner::mblnCreateLuaState(const KRDeviceScriptContext& context, KRLuaStatePtr& state,
                                                  sqlite3* db, int32_t optionalConfigFeatures,
                                                  std::string& errorText) {
    state.reset(luaL_newstate());
    lua_State* L = state.get();
    // luaL_newstate gives null when it cannot allocate the state.
    if (!L) {
        errorText = "Could not create a Lua state.";
        return false;
    }
    SetupCall setup{&context, optionalConfigFeatures};
    // A failed setup leaves one error message on the stack; it is popped once its text has been
    // copied.
    if (lua_cpcall(L, &SetupBody, &setup) != 0) {
        errorText = "Could not prepare a Lua state: " + KRLuaErrorText(L, -1);
        lua_pop(L, 1);
        return false;
    }
    // The hook is set after setup, so opening the libraries is not counted; it covers plug-in
    // setup, the core scripts and the device script.
    lua_sethook(L, &TimeLimitHook, LUA_MASKCOUNT, kHookInstructions);
    mPlugins.InitializePlugins(L);
    // Each core script must be found: a miss gets the core-script prefix, while a load or run
    // error keeps its own text.
    for (const char* core : kCoreScripts) {
        std::string name;
        std::string version;
        bool found = false;
        const bool loaded = mblnLoadScriptIntoLua(context, L, db, core, name, version, found, errorText);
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

bool CKRLuaDeviceScriptRunner::mblnLoadScriptIntoLua(const KRDeviceScriptContext& context, lua_State* L,
                                                     sqlite3* db, const std::string& key,
                                                     std::string& scriptName, std::string& scriptVersion,
                                                     bool& found, std::string& errorText) {
    const std::string vendorId = CKRLuaScriptLookup::VendorId(key);
    // An empty vendor id means the key has no vendor part: the vendor lookups and the log lines
    // are skipped.
    if (!vendorId.empty()) {
        context.mLogText(1, SWFormat("CKRLuaScanEngine::mblnLoadScriptIntoLua - Key: %s, VendorId: %s",
                                     key.c_str(), vendorId.c_str()));
    }
    KRScriptMatch match;
    Source source = Source::File;
    std::string matchedKey = key;
    // Search order: file by key, file by vendor id, database by key, database by vendor id, then
    // discovery; a lookup that fails (ok false) stops the chain, and matchedKey only feeds the
    // log.
    bool ok = mblnFindInFiles(context, key, match);
    if (ok && !match.Found && !vendorId.empty()) {
        matchedKey = vendorId;
        ok = mblnFindInFiles(context, vendorId, match);
    }
    if (ok && !match.Found) {
        source = Source::Database;
        matchedKey = key;
        ok = mblnFindInDatabase(context, db, key, match, errorText);
    }
    if (ok && !match.Found && !vendorId.empty()) {
        matchedKey = vendorId;
        ok = mblnFindInDatabase(context, db, vendorId, match, errorText);
    }
    if (ok && !match.Found) {
        source = Source::Discovery;
        // Discovery gets the vendor id even when it is empty, and it runs in the same state that
        // will load the script.
        ok = mblnFindDiscoveryScript(context, db, L, vendorId, match, errorText);
    }
    found = ok && match.Found;
    if (!found) {
        if (!vendorId.empty()) {
            context.mLogText(1,
                             "CLuaScanEngine::mblnLoadScriptIntoLua - No match found. Using default scan.");
        }
        // No match is not an error: ok is returned, so the caller goes on unless a lookup itself
        // failed.
        return ok;
    }
    if (!vendorId.empty()) {
        scriptName = match.Name;
        scriptVersion = match.Version;
        if (source == Source::Discovery) {
            context.mLogText(
                1, SWFormat(
                       "CLuaScanEngine::mblnLoadScriptIntoLua - Found match %s, version %s using discovery.",
                       match.Name.c_str(), match.Version.c_str()));
        } else {
            context.mLogText(
                1, SWFormat("CLuaScanEngine::mblnLoadScriptIntoLua - Found match %s, version %s in %s on %s",
                            match.Name.c_str(), match.Version.c_str(),
                            source == Source::Database ? "database" : "file", matchedKey.c_str()));
        }
    }
    // The chunk is named by its own text, as the standard string loader names it.
    if (mintLoadChunk(context, L, match.Text) != 0) {
        // The compile error message is popped after its text is copied, so the stack stays
        // balanced for the next script.
        errorText = "Error in lua script file for key " + key + ": " + KRLuaErrorText(L, -1) + ".";
        lua_pop(L, 1);
        return false;
    }
    // The top level runs with the hook active, so a script that loops while loading is stopped by
    // the time limit too.
    if (lua_pcall(L, 0, 0, 0) != 0) {
        errorText = "Error in executing script for key " + key + ": " + KRLuaErrorText(L, -1);
        lua_pop(L, 1);
        return false;
    }
    return true;
}

bool CKRLuaDeviceScriptRunner::mblnFindDiscoveryScript(const KRDeviceScriptContext& context, sqlite3* db,
                                                       lua_State* L, const std::string& vendorId,
                                                       KRScriptMatch& match, std::string& errorText) {
    // Reset first, so a false flag returns with Found false and the caller ends the search as "no
    // match".
    match = KRScriptMatch();
    DiscoveryCall call;
    call.vendorId = vendorId;
    if (lua_cpcall(L, &DiscoveryBody, &call) != 0) {
        errorText = "Error in executing script: " + KRLuaErrorText(L, -1);
        lua_pop(L, 1);
        return false;
    }
    // The flag must be a real boolean: nil or a number is rejected, not read as false; a script
    // that returns only a key fails here.
    if (!call.flagIsBoolean) {
        errorText = kInvalidDiscoveryAnswer;
        return false;
    }
    // A false flag means the script knows no script for this vendor: this counts as success with
    // no match.
    if (!call.flag) {
        return true;
    }
    if (!call.keyIsText) {
        errorText = kInvalidDiscoveryAnswer;
        return false;
    }
    // A discovered key is looked up only in the database, never in the files.
    return mblnFindInDatabase(context, db, call.key, match, errorText);
}

bool CKRLuaDeviceScriptRunner::mblnFindInFiles(const KRDeviceScriptContext& context, const std::string& key,
                                               KRScriptMatch& match) {
    if (const KRScriptSnapshotPtr& scripts = context.Scripts) {
        return scripts->mblnFindScriptInFiles(key, match);
    }
    return CKRLuaScriptLookup::mblnFindScriptInFiles(context.ScriptFolder, key, match);
}

bool CKRLuaDeviceScriptRunner::mblnFindInDatabase(const KRDeviceScriptContext& context, sqlite3* db,
                                                  const std::string& key, KRScriptMatch& match,
                                                  std::string& errorText) {
    if (const KRScriptSnapshotPtr& scripts = context.Scripts) {
        return scripts->mblnFindScriptInDatabase(key, match, errorText);
    }
    return CKRLuaScriptLookup::mblnFindScriptInDatabase(db, Cipher(), key, match, errorText);
}

int CKRLuaDeviceScriptRunner::mintLoadChunk(const KRDeviceScriptContext& context, lua_State* L,
                                            const std::string& text) {
    const KRScriptSnapshotPtr& scripts = context.Scripts;
    // A null from Compiled (no snapshot, or nothing compiled for this text) falls back to loading
    // the source; in both cases the chunk is named by the source text.
    if (const std::string* compiled = scripts ? scripts->Compiled(text) : nullptr) {
        return luaL_loadbuffer(L, compiled->data(), compiled->size(), text.c_str());
    }
    return luaL_loadbuffer(L, text.data(), text.size(), text.c_str());
}

ScanEngineResult CKRLuaDeviceScriptRunner::mintGetScanResults(lua_State* L, CKRLuaScannedDevices& devices,
                                                              std::string& errorText) {
    ScanCall call{&devices, &errorText};
    // An error that escapes KRCallGetScanResults still ends as SCANENGINE_UNEXPECTED with its
    // message; the message is popped, so the stack is left as found.
    if (lua_cpcall(L, &ScanBody, &call) != 0) {
        errorText = "Error scanning device: " + KRLuaErrorText(L, -1);
        lua_pop(L, 1);
        return SCANENGINE_UNEXPECTED;
    }
    return call.result;
}
