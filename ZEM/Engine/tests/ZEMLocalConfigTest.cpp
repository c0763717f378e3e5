/*
 * Tests ZEMLocalConfig loading from a settings store in a temporary folder. It covers keeping
 * fields as last read when one value or the whole store cannot be read, logging a store failure
 * once per reason, and refusing an overlong scan date on save. The fixture gives each test a store
 * path and installs a level-0 program log, which ErrorLog closes and reads back. Tests write
 * values through SWSettingsStore, then build a config on the same path and call Load; the SiteKey
 * test installs a new log for each case.
 */
#include "ZEM/Engine/config/ZEMLocalConfig.h"
#include "ZEM/Engine/config/ZEMSiteKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/SWProgramLog.h"
#include "platform/SWSettingsStore.h"
#include "platform/tests/TempFolder.h"

namespace {

// The line Load logs when it fails. It is expected once for each new failure reason, not once per
// load.
const char kLoadError[] =
    "ZEMLocalConfig::Load - An error occurred while retrieving config settings from the registry.";

// A store of its own and a log that catches LogError, for the life of one test.
class ZEMLocalConfigTest : public ::testing::Test {
  protected:
    // TearDown installs nullptr again, so the installed log does not outlive this fixture's
    // folder.
    void SetUp() override {
        mLog = std::make_shared<SWProgramLog>(mFolder.Path() + "/", "Test", 0);
        SWProgramLog::Install(mLog);
    }
    void TearDown() override { SWProgramLog::Install(nullptr); }

    std::string ErrorLog() {
        // The log is closed before its error file is read. That is why the SiteKey test installs a
        // new log for every case.
        mLog->Close();
        std::ifstream file(mLog->ErrorLogPath(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Every flag gets the same number. Inside this void helper, a failed ASSERT records the
    // failure and returns from the helper only.
    void StoreAll(const std::string& date, uint32_t flags, uint32_t level, uint32_t site) {
        ASSERT_TRUE(mStore.WriteString("LastScanDate", date));
        ASSERT_TRUE(mStore.WriteNumber("AutomaticUpdates", flags));
        ASSERT_TRUE(mStore.WriteNumber("UseLocalConfig", flags));
        ASSERT_TRUE(mStore.WriteNumber("UseLocalSNMPv3", flags));
        ASSERT_TRUE(mStore.WriteNumber("LoggingLevel", level));
        ASSERT_TRUE(mStore.WriteNumber("SiteId", site));
    }

    TempFolder mFolder;
    // Members are built in declaration order, so the path is made from the folder after the folder
    // exists, and the store opens that path after it.
    std::string mPath = mFolder / "settings";
    SWSettingsStore mStore{mPath};
    std::shared_ptr<SWProgramLog> mLog;
};

// A flag reads as true only for a stored 1. The values 0, 2 and 0xFFFFFFFF all give false.
TEST_F(ZEMLocalConfigTest, LoadsEveryValueAndReadsFlagsAsTrueOnlyForOne) {
    const struct {
        uint32_t stored;
        bool flag;
    } flags[] = {{1, true}, {0, false}, {2, false}, {0xFFFFFFFF, false}};
    for (const auto& f : flags) {
        StoreAll("Mar 04, 2024 9:15:02 AM", f.stored, 3, 70001);
        ZEMLocalConfig config(mPath);
        // Each flag starts as the opposite of what Load should set, so a Load that left it alone
        // would fail the check.
        config.AutomaticUpdates = !f.flag;
        config.UseLocalConfig = !f.flag;
        config.UseLocalSNMPv3 = !f.flag;
        ASSERT_TRUE(config.Load());
        EXPECT_EQ(config.AutomaticUpdates, f.flag) << f.stored;
        EXPECT_EQ(config.UseLocalConfig, f.flag) << f.stored;
        EXPECT_EQ(config.UseLocalSNMPv3, f.flag) << f.stored;
        EXPECT_EQ(config.LastScanDate, "Mar 04, 2024 9:15:02 AM");
        EXPECT_EQ(config.LoggingLevel, 3);
        EXPECT_EQ(config.SiteId, 70001);
    }

    // The %TEMP% is not expanded. The date is written as an expandable text, and Load takes it as
    // stored.
    ASSERT_TRUE(mStore.WriteString("LastScanDate", "%TEMP% stays", SWSettingsStore::ValueType::ExpandString));
    ZEMLocalConfig config(mPath);
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.LastScanDate, "%TEMP% stays") << "an expandable text is taken as stored";
    // No load in this test logged an error.
    EXPECT_EQ(ErrorLog(), "");
}

// A value that disappears, changes type or grows too long keeps what the running program last read.
TEST_F(ZEMLocalConfigTest, UnreadableValuesLeaveFieldsAsTheyWere) {
    StoreAll("Jan 01, 2024 1:00:00 AM", 1, 2, 42);
    ZEMLocalConfig config(mPath);
    ASSERT_TRUE(config.Load());
    ASSERT_TRUE(config.UseLocalConfig);

    // After this, two values are missing, two hold a text where a number belongs, and
    // UseLocalSNMPv3 holds 7. The next Load keeps true, 42, true and 2 from the earlier load, and
    // sets UseLocalSNMPv3 to false because 7 is not 1.
    ASSERT_TRUE(mStore.DeleteValue("UseLocalConfig"));
    ASSERT_TRUE(mStore.DeleteValue("SiteId"));
    ASSERT_TRUE(mStore.WriteString("AutomaticUpdates", "0"));
    ASSERT_TRUE(mStore.WriteString("LoggingLevel", "5"));
    ASSERT_TRUE(mStore.WriteNumber("UseLocalSNMPv3", 7));  // a readable change still lands
    ASSERT_TRUE(config.Load());
    EXPECT_TRUE(config.UseLocalConfig);
    EXPECT_EQ(config.SiteId, 42);
    EXPECT_TRUE(config.AutomaticUpdates);
    EXPECT_EQ(config.LoggingLevel, 2);
    EXPECT_FALSE(config.UseLocalSNMPv3);

    // A text one character over kMaxReadText is too long. A number where the date's text belongs
    // is refused too, and both leave the earlier date.
    ASSERT_TRUE(mStore.WriteString("LastScanDate", std::string(SWSettingsStore::kMaxReadText + 1, 'x')));
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.LastScanDate, "Jan 01, 2024 1:00:00 AM");
    ASSERT_TRUE(mStore.WriteNumber("LastScanDate", 1));
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.LastScanDate, "Jan 01, 2024 1:00:00 AM");

    // The store still lacks or mistypes four values, yet Load succeeds. A new config therefore
    // shows its defaults for those fields: AutomaticUpdates true, UseLocalConfig false, SiteId 0
    // and an empty date.
    ZEMLocalConfig fresh(mPath);
    ASSERT_TRUE(fresh.Load());
    EXPECT_TRUE(fresh.AutomaticUpdates) << "a text where a number belongs keeps the default";
    EXPECT_FALSE(fresh.UseLocalConfig);
    EXPECT_EQ(fresh.SiteId, 0);
    EXPECT_EQ(fresh.LastScanDate, "");
}

// A store that is missing, a folder, a FIFO or a file too large to read: the load fails at once (a FIFO is
// never waited on) and changes nothing. The service loads at every scan: the error line comes once while
// the reason stays the same, with the reason from the store, and again after a load that succeeded.
TEST_F(ZEMLocalConfigTest, UnreadableStoreFailsWithErrorLineOnceAndChangesNothing) {
    // The cases run in order against one config, and the expected lines depend on the case before.
    // Missing logs only the load error. The first Folder case gives a reason, with nothing read
    // yet. Fifo gives the same reason, so it logs nothing. TooLarge has a new reason. Readable
    // succeeds. The last Folder case, coming after a success, reports the values as kept.
    enum class Kind { Missing, Folder, Fifo, TooLarge, Readable };
    const std::string notRegular = "cannot read " + mPath + ": not a regular file.";
    const std::string unread = "Settings file cannot be read, none of its values is used: ";
    const struct {
        Kind kind;
        std::vector<std::string> lines;  // what its loads add to the error log
    } cases[] = {
        {Kind::Missing, {kLoadError}},
        {Kind::Folder, {unread + notRegular, kLoadError}},
        {Kind::Fifo, {}},  // the same reason
        {Kind::TooLarge, {unread + "settings file larger than 16 MiB: " + mPath + ".", kLoadError}},
        {Kind::Readable, {}},
        {Kind::Folder,
         {"Settings file cannot be read, its values as last read are kept: " + notRegular, kLoadError}},
    };
    std::vector<std::string> expected;
    // These starting values match what the Readable case stores (site 9, date "kept", flags 0).
    // The same checks then hold after every case, whether its load failed or succeeded.
    ZEMLocalConfig config(mPath);
    config.SiteId = 9;
    config.LastScanDate = "kept";
    config.AutomaticUpdates = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        std::filesystem::remove_all(mPath);
        if (c.kind == Kind::Folder) {
            ASSERT_TRUE(std::filesystem::create_directory(mPath));
        } else if (c.kind == Kind::Fifo) {
            ASSERT_EQ(mkfifo(mPath.c_str(), 0600), 0);
        } else if (c.kind == Kind::TooLarge) {
            // The comment line of 16 MiB of 'x' puts the file over the 16 MiB limit, even though
            // SiteId=dword:1 is valid.
            std::ofstream(mPath, std::ios::binary)
                << "SiteId=dword:1\n# " << std::string(16 * 1024 * 1024, 'x') << "\n";
        } else if (c.kind == Kind::Readable) {
            // StoreAll writes an empty date, which is then replaced with "kept" to match the
            // config.
            StoreAll("", 0, 0, 9);
            ASSERT_TRUE(mStore.WriteString("LastScanDate", "kept"));
        }
        // Three loads per case show that a repeated failure adds no further lines.
        for (int load = 0; load < 3; ++load) {
            EXPECT_EQ(config.Load(), c.kind == Kind::Readable);
            EXPECT_EQ(config.SiteId, 9);
            EXPECT_EQ(config.LastScanDate, "kept");
            EXPECT_FALSE(config.AutomaticUpdates);
        }
        if (c.kind == Kind::Missing) {
            EXPECT_FALSE(std::filesystem::exists(mPath)) << "a load never writes";
        }
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    }
    std::vector<std::string> messages;
    std::istringstream log(ErrorLog());
    for (std::string line; std::getline(log, line);) {
        // This drops everything up to the first tab. When a line has no tab, find gives npos, npos
        // + 1 wraps to 0, and the whole line is kept.
        line = line.substr(line.find('\t') + 1);
        messages.push_back(line.substr(0, line.find_last_not_of('\r') + 1));  // lines end in CR LF
    }
    EXPECT_EQ(messages, expected);
}

// A settings file that cannot be read does not pass for one without a site key.
TEST_F(ZEMLocalConfigTest, SiteKeyLineTellsAMissingKeyFromAnUnreadableFile) {
    // The two texts tell a file that cannot be read apart from a key that is missing or empty.
    const std::string notSet = "The setting SiteKey is not set;";
    const std::string unread = "The setting SiteKey could not be read from the settings file;";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string line;
    } cases[] = {
        // First: a file once read keeps its values as last read while it cannot be read.
        {"a folder at its name", [&] { ASSERT_TRUE(std::filesystem::create_directory(mPath)); }, unread},
        {"no file", [] {}, notSet},
        {"no value", [&] { ASSERT_TRUE(mStore.WriteNumber("SiteId", 1)); }, notSet},
        {"an empty value", [&] { ASSERT_TRUE(mStore.WriteString("SiteKey", "")); }, notSet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(mPath);
        c.make();
        // Each case logs into its own folder, named after the case, so ErrorLog reads only that
        // case's lines.
        const std::string logs = mFolder / c.name;
        ASSERT_TRUE(std::filesystem::create_directory(logs));
        mLog = std::make_shared<SWProgramLog>(logs + "/", "Test", 0);
        SWProgramLog::Install(mLog);
        // The key starts as "old" to show that a failed read clears it to empty.
        std::string key = "old";
        EXPECT_FALSE(ZEMSiteKey::mblnRead(key, mPath));
        EXPECT_EQ(key, "");
        EXPECT_NE(ErrorLog().find(c.line), std::string::npos);
    }
}

// kMaxReadText characters is the longest date that saves and reads back. One more character is
// refused, and both the field and the stored value stay as they were.
TEST_F(ZEMLocalConfigTest, SavedScanDateIsReadBackAndOverlongOneIsRefused) {
    ZEMLocalConfig writer(mPath);
    const std::string longest(SWSettingsStore::kMaxReadText, 'd');
    ASSERT_TRUE(writer.SaveLastScanDate(longest)) << writer.LastError();
    EXPECT_EQ(writer.LastScanDate, longest);
    ZEMLocalConfig reader(mPath);
    ASSERT_TRUE(reader.Load());
    EXPECT_EQ(reader.LastScanDate, longest);

    EXPECT_FALSE(writer.SaveLastScanDate(longest + "d"));
    EXPECT_NE(writer.LastError(), "");
    EXPECT_EQ(writer.LastScanDate, longest);
    std::string stored;
    ASSERT_TRUE(mStore.ReadString("LastScanDate", stored));
    EXPECT_EQ(stored, longest) << "the stored value stays as it was";

    // After the first save, "settings" is a file, so a store path beneath it cannot be created.
    // The save fails and the field stays empty.
    ZEMLocalConfig nowhere(mFolder / "settings/under/a/file");
    EXPECT_FALSE(nowhere.SaveLastScanDate("Mar 04, 2024 9:15:02 AM"));
    EXPECT_NE(nowhere.LastError(), "");
    EXPECT_EQ(nowhere.LastScanDate, "");
}

}  // namespace
