/*
 * Checks mblnGetFileVersionText, which looks in a file for the marker prefix followed by a
 * four-part dotted version ended by NUL. The running test binary must carry the build version.
 * Synthetic files show the rules: leading zeros are dropped, any part above 65535 or longer than
 * five digits is refused, and a bad marker is passed over for a later good one. A file with no
 * valid marker, or a path that cannot be read, gives false and leaves the output string as it was.
 */
#include "common/SWFileVersion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "platform/tests/TempFolder.h"

namespace {

// NUL and the marker's name, taken from the marker so that this test binary holds no second marker.
std::string Prefix() {
    // The marker begins with NUL, so strlen starts one byte in and the leading 1 counts the NUL
    // back in.
    const std::string marker(kZemFileVersionMarker, 1 + std::strlen(kZemFileVersionMarker + 1));
    return marker.substr(0, marker.find('=') + 1);
}

TEST(SWFileVersionTest, ProgramsCarryTheBuildVersion) {
    std::string text;
    // /proc/self/exe is this very test binary on Linux.
    ASSERT_TRUE(mblnGetFileVersionText("/proc/self/exe", text));
    EXPECT_EQ(text, std::to_string(ZEM_VERSION_MAJOR) + "." + std::to_string(ZEM_VERSION_MINOR) + "." +
                        std::to_string(ZEM_VERSION_PATCH) + "." + std::to_string(ZEM_VERSION_TWEAK));
}

TEST(SWFileVersionTest, FilesWithAndWithoutAMarker) {
    const std::string prefix = Prefix();
    const std::string nul(1, '\0');
    struct Case {
        const char* name;
        std::string contents;
        const char* expected;  // nullptr: no version
    };
    // "across chunks" starts the prefix 7 bytes before offset 65536, and "far in" puts it past 200
    // KiB of NULs.
    const Case cases[] = {
        {"plain", "just some text\nwith no marker\n", nullptr},
        {"empty", "", nullptr},
        {"found", "head" + prefix + "1.2.3.4" + nul + "tail", "1.2.3.4"},
        {"zeros", prefix + "01.0.00.65535" + nul, "1.0.0.65535"},
        {"three parts", prefix + "1.2.3" + nul, nullptr},
        {"too large", prefix + "1.2.3.65536" + nul, nullptr},
        {"too long", prefix + "1.2.3.000001" + nul, nullptr},
        {"no closing NUL", prefix + "1.2.3.4x", nullptr},
        {"cut off", prefix + "1.2.3.4", nullptr},
        {"first good one", prefix + "9" + nul + prefix + "5.6.7.8" + nul, "5.6.7.8"},
        {"across chunks", std::string(64 * 1024 - 7, 'x') + prefix + "2.0.1.0" + nul, "2.0.1.0"},
        {"far in", std::string(200 * 1024 + 3, '\0') + prefix + "3.1.4.1" + nul, "3.1.4.1"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder.File("file.bin");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.contents;
        // The preset value shows that a failed lookup never writes to the output.
        std::string text = "untouched";
        EXPECT_EQ(mblnGetFileVersionText(path, text), c.expected != nullptr) << c.name;
        EXPECT_EQ(text, c.expected ? c.expected : "untouched") << c.name;
    }
}

TEST(SWFileVersionTest, UnreadablePathsGiveNoVersion) {
    TempFolder folder;
    // A missing file, a folder and the endless /dev/zero must each give false without touching the
    // text.
    for (const std::string& path : {folder.File("missing"), folder.Path(), std::string("/dev/zero")}) {
        std::string text = "untouched";
        EXPECT_FALSE(mblnGetFileVersionText(path, text)) << path;
        EXPECT_EQ(text, "untouched");
    }
}

}  // namespace
