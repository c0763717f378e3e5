#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/SWFolders.h"

// A made-up machine inside one test folder, every root of SWFolders pointed there: "common" (common
// application data), "home" (personal; its ".local/share" and ".config" the user's data and configuration
// folders), "tmp" (TEMP), "bin" (the program folder), "run" (the named objects) and the settings file
// "ZEM.reg". Makes the five folders, private (0700) as a root service's are; the user's data and
// configuration folders stay missing until a test makes them. A fixture changes the roots it needs otherwise.
inline SWFolders::Roots MachineRoots(const std::string& folder) {
    for (const char* name : {"common", "home", "tmp", "bin", "run"}) {
        mkdir((folder + "/" + name).c_str(), 0700);
    }
    SWFolders::Roots roots;
    roots.commonAppData = folder + "/common";
    roots.personal = folder + "/home";
    roots.localAppData = folder + "/home/.local/share";
    roots.roamingAppData = folder + "/home/.config";
    roots.temp = folder + "/tmp/";
    roots.programFolder = folder + "/bin/";
    roots.settingsFile = folder + "/ZEM.reg";
    roots.runFolder = folder + "/run";
    return roots;
}
