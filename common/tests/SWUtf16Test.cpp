/*
 * Checks the UTF-8/UTF-16 conversions, the way raw text bytes are recognised by byte-order mark or
 * by shape, and the writer that collects UTF-16LE bytes and saves them to a file. Each save is
 * checked for its bytes and file mode. After both successful and failed saves, the folder must
 * hold only the target. ReadTextFileAsUtf8 closes the loop by reading back what the writer saved.
 */
#include "common/SWUtf16.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/tests/TempFolder.h"
#include "platform/tests/TestSupport.h"

namespace {

// Writes the bytes unchanged in binary mode, to set up an existing file before a save replaces it.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Lists the folder's file names so a test can prove no temporary file is left beside the target;
// directory order is unspecified, so callers only compare one-entry lists.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Each case must survive both directions. The embedded NUL shows that lengths, not terminators,
// bound the text. Four-byte sequences come out as surrogate pairs, and the last case adds a plain
// character to show a pair takes exactly two units.
TEST(SWUtf16Test, WellFormedTextConvertsBothWays) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"", u""},
        {"A\tz\r\n", u"A\tz\r\n"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xC3\xA9", u"\u00E9"},
        {"\xE2\x82\xAC\xEF\xBB\xBF", u"\u20AC\uFEFF"},
        {"\xF0\x9D\x84\x9E", u"\xD834\xDD1E"},
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        {"\xF0\x90\x80\x80x", u"\xD800\xDC00x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
    }
}

// A cut-off but otherwise valid start becomes one replacement character, while a byte that cannot
// lead or continue a valid sequence is replaced on its own, so overlong and out-of-range forms
// give one replacement per byte.
TEST(SWUtf16Test, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"\x80", u"\uFFFD"},
        {"a\xFFz", u"a\uFFFDz"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xF5\x80", u"\uFFFD\uFFFD"},
        {"\xE2\x82", u"\uFFFD"},  // cut off at the end
        {"\xE2\x82"
         "A",
         u"\uFFFDA"},  // cut off before the next character
        {"\xF0\x9D\x84", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
    }
}

// A high surrogate not followed by a low one is replaced alone; in the last case the first of two
// high surrogates is replaced and the second still pairs with the low one after it.
TEST(SWUtf16Test, LoneSurrogatesBecomeReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(Utf16ToUtf8(u"\xD800"), replacement);
    EXPECT_EQ(Utf16ToUtf8(u"a\xD800z"), "a" + replacement + "z");
    EXPECT_EQ(Utf16ToUtf8(u"\xDC00\xD800"), replacement + replacement);
    EXPECT_EQ(Utf16ToUtf8(u"\xD800\xD800\xDC00"), replacement + "\xF0\x90\x80\x80");
}

// Each UTF-16 unit is two bytes, low byte first; with three bytes the last single byte cannot form
// a unit and becomes one replacement character.
TEST(SWUtf16Test, BytesAreLittleEndianAndAnOddByteIsReplaced) {
    EXPECT_EQ(Utf16ToBytesLE(u"A\u20AC"), std::string("A\0\xAC\x20", 4));
    EXPECT_EQ(BytesLEToUtf16(std::string("A\0\xAC\x20", 4)), u"A\u20AC");
    EXPECT_EQ(BytesLEToUtf16(std::string("A\0B", 3)), u"A\uFFFD");
}

// A leading FF FE mark or UTF-16LE shape without a mark selects UTF-16LE, a UTF-8 mark is dropped,
// and otherwise the bytes are read as UTF-8 with invalid bytes replaced; empty input gives empty
// text.
TEST(SWUtf16Test, TextBytesAreRecognisedByMarkOrShape) {
    struct Case {
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {std::string("\xFF\xFE<\0\xE9\0", 6), "<\xC3\xA9"},
        {std::string("<\0\xE9\0", 4), "<\xC3\xA9"},
        {"\xEF\xBB\xBF<\xC3\xA9", "<\xC3\xA9"},
        {"<\xC3\xA9", "<\xC3\xA9"},
        {"<\xE9", "<\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TextBytesToUtf8(c.bytes), c.utf8) << testing::PrintToString(c.bytes);
    }
}

TEST(SWUtf16Test, WriterSavesMarkThenLowByteFirst) {
    TempFolder folder;
    SWUtf16Writer withMark;
    withMark << "<a>" << u"\u00E9" << "\xF0\x9D\x84\x9E</a>\r\n";
    // The 26 bytes are the 2-byte mark plus 2 bytes for each of 12 units: three for "<a>", one for
    // the character given as UTF-16, two for the surrogate pair and six for "</a>\r\n".
    const std::string expected("\xFF\xFE<\0a\0>\0\xE9\0\x34\xD8\x1E\xDD<\0/\0a\0>\0\r\0\n\0", 26);
    EXPECT_EQ(withMark.Bytes(), expected);

    std::string error;
    const std::string path = folder.File("doc.xml");
    ASSERT_TRUE(withMark.SaveToFile(path, error)) << error;
    EXPECT_EQ(ReadAll(path), expected);
    // A save without a mode argument leaves the file readable and writable by its owner only.
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Passing false drops the mark, so two ASCII characters give exactly four bytes.
    SWUtf16Writer withoutMark(false);
    withoutMark.Append("AB");
    EXPECT_EQ(withoutMark.Bytes(), std::string("A\0B\0", 4));
}

TEST(SWUtf16Test, SaveReplacesTheOldFileAndLeavesNothingElse) {
    TempFolder folder;
    const std::string path = folder.File("ZEMConfig.xml");
    // The old contents are longer than the new, so a save that wrote in place without truncating
    // would leave a tail and fail the comparison.
    WriteAll(path, "old contents that are longer than the new ones");
    SWUtf16Writer writer;
    writer << "new";
    std::string error;
    ASSERT_TRUE(writer.SaveToFile(path, error, 0644)) << error;
    EXPECT_EQ(ReadAll(path), writer.Bytes());
    // Only the target remains, so nothing from the save is left beside it.
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"ZEMConfig.xml"});
}

TEST(SWUtf16Test, FailedSavesReportAndLeaveTheFolderAsItWas) {
    TempFolder folder;
    SWUtf16Writer writer;
    writer << "text";
    std::string error;

    // A missing parent folder fails the save, and the message names the path.
    EXPECT_FALSE(writer.SaveToFile(folder.File("missing/file.xml"), error));
    EXPECT_NE(error.find("missing/file.xml"), std::string::npos) << error;

    // A folder in the way: the rename fails after the temporary file was written.
    std::filesystem::create_directory(folder.File("taken"));
    error.clear();
    EXPECT_FALSE(writer.SaveToFile(folder.File("taken"), error));
    EXPECT_FALSE(error.empty());
    // The folder in the way survives, and the temporary file written before the failed rename is
    // gone.
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("taken")));
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"taken"});

    // An empty path is refused as well.
    EXPECT_FALSE(writer.SaveToFile("", error));
}

TEST(SWUtf16Test, FailedWriteKeepsTheOldFile) {
    TempFolder folder;
    const std::string path = folder.File("scan.xml");
    WriteAll(path, "old");
    // The size limit makes the write itself fail, which works for root as well; only the child is limited.
    EXPECT_TRUE(PassesUnderFileSizeLimit(64, [&] {
        SWUtf16Writer writer;
        writer << std::string(1000, 'x');
        std::string error;
        const bool saved = writer.SaveToFile(path, error);
        // The child counts as passing only when the save failed with a write error; 1000
        // characters take 2002 bytes with the mark, far above the 64-byte limit.
        return !saved && error.find("Could not write") != std::string::npos;
    }));
    // Checked in the parent after the child ends: the old file and the folder are unchanged.
    EXPECT_EQ(ReadAll(path), "old");
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"scan.xml"});
}

TEST(SWUtf16Test, UnwritableFolderKeepsTheOldFile) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into any folder; FailedWriteKeepsTheOldFile covers the failure path";
    }
    TempFolder folder;
    const std::string path = folder.File("ZEMConfig.xml");
    WriteAll(path, "old");
    // With the folder read-only no new file can be created beside the target, so the save must
    // fail without touching it.
    chmod(folder.Path().c_str(), 0555);
    SWUtf16Writer writer;
    writer << "new";
    std::string error;
    EXPECT_FALSE(writer.SaveToFile(path, error));
    // Write access is given back before the checks.
    chmod(folder.Path().c_str(), 0755);
    EXPECT_EQ(ReadAll(path), "old");
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"ZEMConfig.xml"});
}

TEST(SWUtf16Test, ReaderLoadsWhatTheWriterSaved) {
    TempFolder folder;
    const std::string path = folder.File("ZEMConfig.xml");
    SWUtf16Writer writer;
    writer << "<Site>\r\n\t<SiteName>R\xC3\xA9seau \xF0\x9D\x84\x9E</SiteName>\r\n</Site>\r\n";
    std::string error;
    ASSERT_TRUE(writer.SaveToFile(path, error)) << error;

    std::string text;
    // Reading detects the mark and converts back to UTF-8, so the text equals what went in, line
    // breaks and the four-byte character included.
    ASSERT_TRUE(ReadTextFileAsUtf8(path, text, error)) << error;
    EXPECT_EQ(text, "<Site>\r\n\t<SiteName>R\xC3\xA9seau \xF0\x9D\x84\x9E</SiteName>\r\n</Site>\r\n");

    text = "untouched";
    EXPECT_FALSE(ReadTextFileAsUtf8(folder.File("none.xml"), text, error));
    EXPECT_FALSE(ReadTextFileAsUtf8(folder.Path(), text, error));
    // Failed reads, of a missing file and of a folder, leave the output as it was and name the
    // path in the error.
    EXPECT_EQ(text, "untouched");
    EXPECT_NE(error.find(folder.Path()), std::string::npos) << error;
}

}  // namespace
