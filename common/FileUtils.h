#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Folder and file helpers shared by the programs. None of them logs; the result says how it went.
namespace FileUtils {

// Path of a special folder (SWFolders::FolderId: 35 common application data, 5 personal, 28 local application
// data, 26 roaming application data), without a trailing '/'. False when the folder cannot be obtained.
bool GetSpecialFolderPath(int folderId, std::string& path);

// "<special folder>/Korvane Inc/Dalmoor/2.0/<leaf>/" under the first of the folders that exists, else under
// TEMP. Nothing is created.
// "<root>/Korvane Inc/Dalmoor/2.0/<leaf>/" for a root folder given (another account's home).
std::string ProductFolderIn(const std::string& root, const std::string& leaf);
std::string GetProductFolder(std::initializer_list<int> folderIds, const std::string& leaf);

// Creates every folder of the path that ends in a '/'; the part after the last '/' is not created, so a path
// must end in '/' to create its last folder. New folders get exactly `mode`, whatever the umask; folders
// that exist keep theirs. Failures are ignored.
bool CreateDirectoryTree(const std::string& path, mode_t mode = 0755);

// Opens the logs folder to every reader where an earlier version kept it root's alone (folders 0700, logs
// 0600): a folder within the product's data folder and the product's folders above it, up to the special
// folder, become 0755; a folder elsewhere (LogPath) becomes 0755 only from 0700, its parents stay as they
// are; the product's logs in it (ZEMProductNames::kLogPatterns and their rotated copies, not their roll-over
// locks "<log>.lock") become 0644. Only folders and regular files this account owns change, and no link is
// followed; a log with more than one name (a hard link) keeps its mode, and the lines returned say so. Other
// failures are ignored.
std::vector<std::string> OpenLogsToReaders(const std::string& logsFolder);

// Deletes everything inside the folder (files and subfolders), which stays; links are removed, never
// followed, and a folder that is itself a link is refused. False, with the reason, when anything stays.
bool DeleteFolderContents(const std::string& folder, std::string& errorText);

// Bytes free on the volume of the path for this account; -1 when that cannot be found.
int64_t GetDiskFreeBytes(const std::string& path);

}  // namespace FileUtils
