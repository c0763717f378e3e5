#pragma once

#include <string>
#include <vector>

#include "ScanEngine/KRScriptHeader.h"
#include "common/SWCipher.h"

struct sqlite3;

// One script as a lookup found it.
struct KRScriptMatch {
    std::string Text;
    std::string Name;
    std::string Version;
    bool Found = false;
};

// Finds device and core scripts by key in the loose script files and in the script database.
class CKRLuaScriptLookup {
  public:
    // The key up to the first '.' at index 12 or later (for an enterprise OID: up to its enterprise number);
    // empty when there is no such '.'.
    static std::string VendorId(const std::string& key);

    // The "*.lua" names of the folder (which ends in '/'), sorted so that every machine picks the same file.
    static std::vector<std::string> ScriptFileNames(const std::string& folder);

    // Reads the loose script file `name` of the folder (which ends in '/'): its header, then its whole text
    // (CR LF read as LF) as a found script named by the file. False, with the script left as it was, when the
    // file cannot be opened, its header is not whole, or a key is given that the header does not name; such a
    // file is read no further.
    static bool ReadScriptFile(const std::string& folder, const std::string& name, const std::string* key,
                               KRScriptHeader& header, KRScriptMatch& script);

    // Searches the "*.lua" files of the folder in name order; the first whose header names the key wins.
    // Always true; an empty folder text means no loose scripts.
    static bool mblnFindScriptInFiles(const std::string& folder, const std::string& key,
                                      KRScriptMatch& match);

    // The first script row for the key, deciphered. The key is bound as a parameter. False with a text on a
    // database error or a script that cannot be deciphered; true and not found when no row names the key.
    static bool mblnFindScriptInDatabase(sqlite3* db, const SWCipherParams& cipher, const std::string& key,
                                         KRScriptMatch& match, std::string& errorText);

    // The version number of the script set in the database at the path; 0 on any failure.
    static int mintGetScriptDBVersion(const std::string& databasePath);
};
