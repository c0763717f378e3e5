#pragma once

#include <string>

// The file of an update answer that is started once every file has been fetched and verified.
struct CPackageContents {
    CPackageContents() = default;
    CPackageContents(std::string fileName, std::string folder, std::string parameters)
        : mstrFileName(std::move(fileName)),
          mstrFolder(std::move(folder)),
          mstrParameters(std::move(parameters)) {}

    std::string mstrFileName;
    std::string mstrFolder;      // ends in '/'
    std::string mstrParameters;  // kept; the started program gets no command line
};
