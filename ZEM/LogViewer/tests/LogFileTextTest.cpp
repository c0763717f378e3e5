#include "ZEM/LogViewer/LogFileText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/TempFolder.h"

namespace {

// Lines of 30 bytes: "line 00001 .................\r\n".
std::string Lines(int count) {
    std::string bytes;
    for (int i = 1; i <= count; ++i) {
        std::string line = "line " + std::to_string(100000 + i).substr(1) + " ";
        bytes += line + std::string(30 - 2 - line.size(), '.') + "\r\n";
    }
    return bytes;
}

TEST(LogFileText, ALargeLogShowsItsLastWholeLinesAfterANote) {
    TempFolder folder;
    const std::string path = folder / "ZEMENGINE_Event.log";
    struct Case {
        const char* name;
        std::string bytes;
        size_t limit;
        std::string shownAfterNote;  // empty: the file is shown whole, without a note
    };
    const std::vector<Case> cases = {
        {"empty", "", 300, ""},
        {"below the limit", Lines(9), 300, ""},
        {"at the limit", Lines(10), 300, ""},
        {"one byte over: the cut line is left out", Lines(10) + "x", 300, Lines(10).substr(30) + "x"},
        {"the limit ends at a line end", Lines(20), 300, Lines(20).substr(300)},
        {"one line longer than the limit", std::string(1000, 'y'), 300, std::string(300, 'y')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        const LogFileText shown = ReadLogFileText(path, c.limit);
        ASSERT_TRUE(shown.opened);
        if (c.shownAfterNote.empty()) {
            EXPECT_EQ(shown.text, c.bytes);
            continue;
        }
        const std::string note = "[Earlier lines are left out: the log holds " +
                                 std::to_string(c.bytes.size()) + " bytes, the last lines follow.]\r\n";
        EXPECT_EQ(shown.text, note + c.shownAfterNote);
    }

    const LogFileText missing = ReadLogFileText(folder / "missing.log", 300);
    EXPECT_FALSE(missing.opened);
    EXPECT_EQ(missing.error, ENOENT);
}

}  // namespace
