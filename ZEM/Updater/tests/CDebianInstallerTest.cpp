/*
 * Checks the command line CDebianInstaller gives apt-get. The settings point apt-get and dpkg-deb
 * at shell scripts written into a temporary folder. The apt-get script records its arguments, and
 * the test reads them back once Install has returned.
 */
#include "ZEM/Updater/CDebianInstaller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/TempFolder.h"

namespace {

// Writes an executable shell script: the shebang line is put first, and mode 0700 lets the owner
// run it.
void WriteScript(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << text;
    chmod(path.c_str(), 0700);
}

// apt-get removes whatever a package conflicts with or breaks unless told not to: the helper's root apt-get
// must refuse such a package instead.
TEST(CDebianInstallerTest, AptGetIsToldNeverToRemoveAnotherPackage) {
    TempFolder folder;
    const std::string arguments = folder / "arguments";
    CDebianInstaller::Settings settings;
    settings.root = folder / "root";
    std::filesystem::create_directories(settings.root);
    settings.aptGet = folder / "apt-get";
    settings.dpkgDeb = folder / "dpkg-deb";
    // printf with '%s\n' puts each argument on a line of its own, so an argument containing spaces
    // is read back as one entry.
    WriteScript(settings.aptGet, "printf '%s\\n' \"$@\" > '" + arguments + "'\n");
    // Prints 3.1.4 when the third argument is Version, kPackageName when it is Package, and
    // nothing otherwise.
    WriteScript(settings.dpkgDeb, "case \"$3\" in Version) echo 3.1.4;; Package) echo " +
                                      std::string(CDebianInstaller::kPackageName) + ";; esac\n");
    const std::string package = folder / "package.deb";
    std::ofstream(package) << "bytes";

    CDebianInstaller installer(settings);
    ASSERT_EQ(installer.Install(package), IInstaller::kSuccess) << installer.LastOutput();
    std::ifstream in(arguments);
    std::vector<std::string> argv;
    for (std::string line; std::getline(in, line);) {
        argv.push_back(line);
    }
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv.front(), "install");
    EXPECT_EQ(argv.back(), package);
    // --no-remove may stand anywhere between the subcommand and the package path, so only its
    // presence is checked.
    EXPECT_NE(std::find(argv.begin(), argv.end(), "--no-remove"), argv.end());
}

}  // namespace
