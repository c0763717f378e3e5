/*
 * Builds one run's view of its scripts. The constructor reads each loose script file once and
 * indexes it by every key its header lists. Database lookups share one connection behind a mutex
 * and remember their answers. Compiled turns each distinct script text into Lua bytecode only
 * once. After construction the loose tables are only read, so they need no lock.
 */
#include "ScanEngine/CKRScriptSnapshot.h"

#include <lua.hpp>

#include "ScanEngine/KRLuaState.h"
#include "ScanEngine/KRScriptHeader.h"

namespace {

// Writer for lua_dump: appends each piece of bytecode to the std::string passed as out, and
// returning 0 lets the dump go on.
int AppendChunk(lua_State* /*L*/, const void* data, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return 0;
}

// The compiled form of the text as a chunk named by the text itself; empty when it does not compile.
std::string Compile(const std::string& text) {
    // A throwaway state that the holder closes on return; only the dumped bytes outlive it.
    KRLuaStatePtr state(luaL_newstate());
    std::string compiled;
    if (state && luaL_loadbuffer(state.get(), text.data(), text.size(), text.c_str()) == 0 &&
        lua_dump(state.get(), &AppendChunk, &compiled) != 0) {
        // lua_dump returned nonzero, so the writer failed; the partial dump is dropped so the
        // caller sees the same empty result as a compile error.
        compiled.clear();
    }
    return compiled;
}

}  // namespace

CKRScriptSnapshot::CKRScriptSnapshot(const std::string& databasePath, const std::string& scriptFolder,
                                     const SWCipherParams& cipher)
    : mCipher(cipher) {
    std::string ignored;
    // An open failure is not reported here; DatabaseOpen tells callers, and the null handle is
    // passed on to the database lookup.
    mDatabase.Open(databasePath, ignored);
    if (scriptFolder.empty()) {
        return;
    }
    const std::string prefix = scriptFolder.back() == '/' ? scriptFolder : scriptFolder + "/";
    for (const std::string& name : CKRLuaScriptLookup::ScriptFileNames(prefix)) {
        KRScriptHeader header;
        KRScriptMatch script;
        // A file without a whole header matches no key; it is passed over as the folder lookup does.
        if (!CKRLuaScriptLookup::ReadScriptFile(prefix, name, nullptr, header, script)) {
            continue;
        }
        mLooseScripts.push_back(std::move(script));
        for (const std::string& key : header.Keys) {
            // emplace leaves an existing key alone, so when two files list the same key the file
            // read first keeps it.
            mLooseByKey.emplace(key, mLooseScripts.size() - 1);
        }
    }
}

bool CKRScriptSnapshot::mblnFindScriptInFiles(const std::string& key, KRScriptMatch& match) const {
    const auto it = mLooseByKey.find(key);
    // Always true: a key that no file lists gives an empty match instead of a failure.
    match = it == mLooseByKey.end() ? KRScriptMatch() : mLooseScripts[it->second];
    return true;
}

bool CKRScriptSnapshot::mblnFindScriptInDatabase(const std::string& key, KRScriptMatch& match,
                                                 std::string& errorText) const {
    // The lock also covers the query, so threads take turns on the single connection.
    std::lock_guard<std::mutex> guard(mDatabaseLock);
    const auto kept = mDatabaseAnswers.find(key);
    if (kept != mDatabaseAnswers.end()) {
        match = kept->second;
        return true;
    }
    // A failure is not stored, so the next call for this key queries again.
    if (!CKRLuaScriptLookup::mblnFindScriptInDatabase(mDatabase.Handle(), mCipher, key, match, errorText)) {
        return false;
    }
    mDatabaseAnswers.emplace(key, match);
    return true;
}

const std::string* CKRScriptSnapshot::Compiled(const std::string& text) const {
    std::lock_guard<std::mutex> guard(mCompiledLock);
    auto it = mCompiled.find(text);
    if (it == mCompiled.end()) {
        // Texts that fail to compile are stored as empty strings too, so bad text is compiled only
        // once.
        it = mCompiled.emplace(text, Compile(text)).first;
    }
    return it->second.empty() ? nullptr : &it->second;
}
