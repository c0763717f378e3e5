#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ScanEngine/CKRLuaScriptLookup.h"
#include "ScanEngine/CKRScriptDatabase.h"
#include "common/SWCipher.h"

// The scripts of one scan run: the loose script files as they were when it was taken, and one connection to
// the script database whose answers are kept once found. Neither changes within a run, so the engines of a
// run share one snapshot instead of listing the folder and deciphering the same scripts for every address;
// the next run takes a new one and sees what changed. Safe to use from several threads at once.
class CKRScriptSnapshot {
  public:
    // Reads the folder's loose scripts and opens the database now. An empty folder text means no loose
    // scripts.
    CKRScriptSnapshot(const std::string& databasePath, const std::string& scriptFolder,
                      const SWCipherParams& cipher);
    CKRScriptSnapshot(const CKRScriptSnapshot&) = delete;
    CKRScriptSnapshot& operator=(const CKRScriptSnapshot&) = delete;

    // False when the database could not be opened when the snapshot was taken.
    bool DatabaseOpen() const { return mDatabase.Handle() != nullptr; }

    // The answers of CKRLuaScriptLookup on the folder and the database as they were when taken.
    bool mblnFindScriptInFiles(const std::string& key, KRScriptMatch& match) const;
    // Found and not-found answers are kept; a failure is asked again next time, as without a snapshot.
    bool mblnFindScriptInDatabase(const std::string& key, KRScriptMatch& match, std::string& errorText) const;

    // The text compiled once for every Lua state of the run; loading it gives the function that loading the
    // text gives, named by the same text. Null when the text does not compile: loading the text then tells
    // why.
    const std::string* Compiled(const std::string& text) const;

    size_t LooseScriptCount() const { return mLooseScripts.size(); }

  private:
    std::vector<KRScriptMatch> mLooseScripts;   // in name order
    std::map<std::string, size_t> mLooseByKey;  // each key to its first file
    SWCipherParams mCipher;

    mutable std::mutex mDatabaseLock;  // the connection and the kept answers
    mutable CKRScriptDatabase mDatabase;
    mutable std::map<std::string, KRScriptMatch> mDatabaseAnswers;

    mutable std::mutex mCompiledLock;
    // Each text to its compiled form, empty when it does not compile. Entries are never changed or removed,
    // so a pointer to one stays valid while the snapshot lives.
    mutable std::map<std::string, std::string> mCompiled;
};

using KRScriptSnapshotPtr = std::shared_ptr<const CKRScriptSnapshot>;
