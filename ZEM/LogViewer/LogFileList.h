#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/ZEMProductNames.h"

// One log file and the program that writes it.
struct LogFileEntry {
    std::string path;
    int32_t group = 0;
};

// The log files of the system's programs, found by their names in the Logs folders, grouped by writer and
// kept in a fixed order. It never opens a log; the position of an entry is how the viewer refers to it until
// the next Refresh.
class LogFileList {
  public:
    // Groups: zemengine and zemadmin, zemupdate, zemhelper, any other "*.log".
    enum Group : int32_t { Service = 0, Updater = 1, UpdateHelper = 2, Other = 0x7FFF };

    // The Logs folder below each special folder.
    static inline const std::string kSubPath = std::string(ZEMProductNames::kProductFolder) + "/Logs";

    // Searches the common application data, local and roaming application data and personal folders, then
    // TEMP, each with kSubPath; then the folder the LogPath setting moves the logs to, unless it is one of
    // those or one the programs refuse to write (SWFileOps::FindForeignStep finds a step another account
    // may change), with only the files of this account there. Two special folders that are one folder list
    // its files twice. Sorts by group, then by path in byte order.
    void Refresh();
    // Enumerates the folder with kSubPath appended, by its path with every link resolved (Clear Log follows
    // none); false when the folder is empty.
    bool AddFolder(const std::string& folder);
    // Adds every regular file of the folder whose name ends in ".log" in any case; links, FIFOs and folders
    // in it are skipped. Whose the folder is does not matter here: Clear Log refuses, with its reason, what
    // it cannot empty safely. With ownOnly, only a file of this account with one name is added, as only such
    // a file is a log to the programs: in a shared LogPath folder another account may put its own at a log's
    // name until a program replaces it.
    void Enumerate(const std::string& folder, bool ownOnly = false);
    // Appends one entry for the path, in the group its file name gives.
    void Classify(const std::string& path);

    // The group of a file name; "<name>.old.log", the older file a log rolls over to, is in the group of
    // "<name>.log". The Canon plug-in's debug log is the engine's.
    static int32_t GroupOf(const std::string& fileName);

    size_t Count() const { return mEntries.size(); }
    const LogFileEntry& At(size_t position) const { return mEntries.at(position); }

  private:
    std::vector<LogFileEntry> mEntries;
};
