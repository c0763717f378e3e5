#pragma once

// Where the product's files live on this machine. The platform layer keeps its own files there (the settings
// store, the named objects, the process backend's service records) and common/ZEMProductNames.h hands the
// same names to the programs, so each is written once.
namespace SWProductFolders {

// Below the special folders: common application data, the user's data, TEMP.
inline constexpr const char* kProductFolder = "Korvane Inc/Dalmoor/2.0";
// The settings store, in place of the machine's registry key of the product.
inline constexpr const char* kSettingsFile = "/etc/korvane/dalmoor/2.0/ZEM.reg";
// The named objects' folder below /run (root) or below the account's runtime folder.
inline constexpr const char* kRunFolderName = "korvane";

}  // namespace SWProductFolders
