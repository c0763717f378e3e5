#include "platform/SWSettingsStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/SWFileDescriptor.h"
#include "platform/tests/FileLockHolder.h"
#include "platform/tests/TempFolder.h"

namespace {

using ValueType = SWSettingsStore::ValueType;

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(SWSettingsStore, ReadsHonourTypeAndLengthRules) {
    TempFolder folder;
    SWSettingsStore store(folder / "ZEM.reg");
    ASSERT_TRUE(store.WriteString("Text259", std::string(259, 'a')));
    ASSERT_TRUE(store.WriteString("Text260", std::string(260, 'b')));  // stored, but too long to read back
    ASSERT_TRUE(store.WriteString("Expand", "%TEMP%/x", ValueType::ExpandString));
    ASSERT_TRUE(store.WriteString("Empty", ""));
    ASSERT_TRUE(store.WriteNumber("SiteId", 4294967295u));

    struct Case {
        const char* name;
        bool readsAsText;
        std::string text;
        bool readsAsNumber;
        uint32_t number;
    };
    const std::vector<Case> cases = {
        {"Text259", true, std::string(259, 'a'), false, 0},
        {"Text260", false, "", false, 0},
        {"Expand", true, "%TEMP%/x", false, 0},  // taken as stored, not expanded
        {"Empty", true, "", false, 0},
        {"SiteId", false, "", true, 4294967295u},
        {"SITEID", false, "", true, 4294967295u},  // names ignore case
        {"Missing", false, "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "left over";
        EXPECT_EQ(store.ReadString(c.name, text), c.readsAsText);
        EXPECT_EQ(text, c.text);
        uint32_t number = 7;
        EXPECT_EQ(store.ReadNumber(c.name, number), c.readsAsNumber);
        EXPECT_EQ(number, c.readsAsNumber ? c.number : 7u);
        if (!c.readsAsNumber) {
            EXPECT_TRUE(store.ValueMissing()) << "a value that reads as missing is missing";
        }
    }

    SWSettingsStore missingKey(folder / "none/ZEM.reg");
    std::string text = "left over";
    uint32_t number = 7;
    EXPECT_FALSE(missingKey.ReadString("Text259", text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(missingKey.ReadNumber("SiteId", number));
    EXPECT_EQ(number, 7u);
    EXPECT_FALSE(missingKey.LastError().empty());
    EXPECT_TRUE(missingKey.ValueMissing());
}

TEST(SWSettingsStore, WriteLeavesAnExistingFolderAsItIs) {
    TempFolder folder;
    const std::string shared = folder / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
    SWSettingsStore store(shared + "/ZEM.reg");
    ASSERT_TRUE(store.WriteNumber("LoggingLevel", 2)) << store.LastError();
    ASSERT_TRUE(store.WriteNumber("LoggingLevel", 1)) << store.LastError();
    EXPECT_EQ(ModeOf(shared), 0755u);
    EXPECT_EQ(ModeOf(shared + "/ZEM.reg"), 0600u);
}

TEST(SWSettingsStore, WriteCreatesPrivateKeyAndFolders) {
    TempFolder folder;
    const std::string path = folder / "etc/korvane/ZEM.reg";
    SWSettingsStore store(path);
    ASSERT_TRUE(store.WriteNumber("LoggingLevel", 2)) << store.LastError();

    EXPECT_EQ(ModeOf(folder / "etc"), 0700u);
    EXPECT_EQ(ModeOf(folder / "etc/korvane"), 0700u);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(ModeOf(path + ".lock"), 0600u);
    EXPECT_NE(FileText(path).find("\nLoggingLevel=dword:2\n"), std::string::npos);  // readable by an admin

    // Nothing of the temporary file stays behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "etc/korvane")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ZEM.reg", "ZEM.reg.lock"}));
}

TEST(SWSettingsStore, EveryByteRoundTrips) {
    TempFolder folder;
    std::string base64;
    for (int line = 0; line < 3; ++line) {
        base64 += std::string(72, 'Q') + "\n";
    }
    std::string allBytes;
    for (int byte = 1; byte < 256; ++byte) {
        allBytes += static_cast<char>(byte);
    }
    const std::vector<std::pair<std::string, std::string>> values = {
        {"Base64", base64 + "QQ==\n"},
        {"Breaks", "a\r\nb\rc\n"},
        {"Specials", "=#:\\n\\x41 \t trailing  "},
        {"Utf8",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x82\xAC"},
        {"Nul", std::string("a\0b", 3)},
        {"AllBytes", allBytes},
        {"Name=With#Odd\\Bytes\n", "value"},
        {"#Leading", "hash"},
        {" Padded name ", " blanks at both ends "},  // kept by escaping, though blanks there are dropped
    };
    {
        SWSettingsStore writer(folder / "ZEM.reg");
        for (const auto& [name, text] : values) {
            ASSERT_TRUE(writer.WriteString(name, text)) << writer.LastError();
        }
    }
    SWSettingsStore reader(folder / "ZEM.reg");
    for (const auto& [name, text] : values) {
        SCOPED_TRACE(name);
        std::string read;
        ASSERT_TRUE(reader.ReadString(name, read));
        EXPECT_EQ(read, text);
    }
    // Control bytes are escaped, bytes above ASCII stay as they are.
    std::string file = FileText(folder / "ZEM.reg");
    EXPECT_NE(file.find("AllBytes=sz:\\x01\\x02"), std::string::npos);
    EXPECT_NE(file.find("\\x7f\x80\x81"), std::string::npos);
    // One line a value, plus the two header lines.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), static_cast<long>(values.size() + 2));
}

TEST(SWSettingsStore, OverwriteAndDeleteKeepOneValueAndItsFirstSpelling) {
    TempFolder folder;
    SWSettingsStore store(folder / "ZEM.reg");
    ASSERT_TRUE(store.WriteNumber("SiteId", 1));
    ASSERT_TRUE(store.WriteString("siteid", "now a text"));
    ASSERT_TRUE(store.WriteNumber("LoggingLevel", 1));

    std::string text;
    uint32_t number = 0;
    EXPECT_TRUE(store.ReadString("SITEID", text));
    EXPECT_EQ(text, "now a text");
    EXPECT_FALSE(store.ReadNumber("SiteId", number));  // its type changed with the write
    std::string file = FileText(folder / "ZEM.reg");
    EXPECT_NE(file.find("\nSiteId=sz:now a text\n"), std::string::npos);
    EXPECT_EQ(file.find("siteid"), std::string::npos);

    EXPECT_TRUE(store.DeleteValue("SITEID"));
    EXPECT_FALSE(store.ReadString("SiteId", text));
    EXPECT_FALSE(store.DeleteValue("SiteId"));
    EXPECT_TRUE(store.ReadNumber("LoggingLevel", number));
    EXPECT_EQ(number, 1u);

    SWSettingsStore missingKey(folder / "none/ZEM.reg");
    EXPECT_FALSE(missingKey.DeleteValue("SiteId"));
    EXPECT_FALSE(std::filesystem::exists(folder / "none"));
}

TEST(SWSettingsStore, GarbledLinesAreSkippedAndKept) {
    TempFolder folder;
    const std::string path = folder / "ZEM.reg";
    {
        std::ofstream out(path, std::ios::binary);
        out << "# comment of the admin\n"
            << "no separator\n"
            << "Unknown=qword:1\n"
            << "BadNumber=dword:12x\n"
            << "TooBig=dword:4294967296\n"
            << "BadEscape=sz:a\\q\n"
            << "CutEscape=sz:a\\x4\n"
            << std::string("\0\xff\x01=\x02", 5) << "\n"
            << "SiteId=dword:42\r\n"
            << "LogPath=sz:/var/log/zem\n"
            << "LogPath=sz:/srv/later\n"
            << "Last=sz:no final break";
    }
    SWSettingsStore store(path);
    std::string text;
    uint32_t number = 0;
    for (const char* name : {"no separator", "Unknown", "BadNumber", "TooBig", "BadEscape", "CutEscape"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(store.ReadString(name, text));
        EXPECT_FALSE(store.ReadNumber(name, number));
    }
    EXPECT_TRUE(store.ReadNumber("SiteId", number));
    EXPECT_EQ(number, 42u);
    EXPECT_TRUE(store.ReadString("LogPath", text));
    EXPECT_EQ(text, "/srv/later");  // the later line wins
    EXPECT_TRUE(store.ReadString("Last", text));
    EXPECT_EQ(text, "no final break");

    ASSERT_TRUE(store.WriteString("LogPath", "/srv/new"));
    std::string file = FileText(path);
    EXPECT_NE(file.find("# comment of the admin\n"), std::string::npos);
    EXPECT_NE(file.find("BadEscape=sz:a\\q\n"), std::string::npos);
    EXPECT_EQ(file.find("/srv/later"), std::string::npos);  // duplicates merge into the written value
    EXPECT_TRUE(store.ReadString("LogPath", text));
    EXPECT_EQ(text, "/srv/new");
}

// Collects what the store reports while a test runs.
class CollectedErrors {
  public:
    CollectedErrors() {
        SWSettingsStore::SetErrorSink([this](const std::string& message) {
            std::lock_guard<std::mutex> guard(mLock);
            mMessages.push_back(message);
        });
    }
    ~CollectedErrors() { SWSettingsStore::SetErrorSink(nullptr); }
    CollectedErrors(const CollectedErrors&) = delete;
    CollectedErrors& operator=(const CollectedErrors&) = delete;

    std::vector<std::string> Messages() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mMessages;
    }

  private:
    mutable std::mutex mLock;
    std::vector<std::string> mMessages;
};

TEST(SWSettingsStore, HandWrittenLinesReadWithBlanksAndTheRestAreReportedOnce) {
    TempFolder folder;
    const std::string path = folder / "ZEM.reg";
    CollectedErrors errors;

    // What an administrator types; "secret" stands for a value that must never reach the log.
    struct Case {
        std::string line;
        const char* name;  // the value to read; null for lines that hold none
        std::optional<std::string> text;
        std::optional<uint32_t> number;
        bool reported;
    };
    const std::vector<Case> cases = {
        // An editor's byte-order mark before the first line.
        {"\xEF\xBB\xBFSiteKey=sz:first", "SiteKey", "first", std::nullopt, false},
        {"  LogPath  =  sz  :  /var/log/zem  ", "LogPath", "/var/log/zem", std::nullopt, false},
        {"SiteId = dword : 42 ", "SiteId", std::nullopt, 42u, false},
        {"\tLoggingLevel\t=dword:\t2\t", "LoggingLevel", std::nullopt, 2u, false},
        {"SiteKeyTwo=sz:abc ", "SiteKeyTwo", "abc", std::nullopt, false},
        {"Inner=expand_sz:a  b", "Inner", "a  b", std::nullopt, false},
        {"Edges=sz:\\x20both\\x20 ", "Edges", " both ", std::nullopt, false},
        {"Account=sz:DOMAIN\\\\user", "Account", "DOMAIN\\user", std::nullopt, false},
        {"Folder=sz:C:\\\\temp\\\\new", "Folder", "C:\\temp\\new", std::nullopt, false},
        {"Newline=sz:a\\nb", "Newline", "a\nb", std::nullopt, false},
        {"   # an indented comment", nullptr, std::nullopt, std::nullopt, false},
        {"", nullptr, std::nullopt, std::nullopt, false},
        {" \t ", nullptr, std::nullopt, std::nullopt, false},
        {"OneBackslash=sz:secret\\user", "OneBackslash", std::nullopt, std::nullopt, true},
        {"CutBackslash=sz:secret\\ ", "CutBackslash", std::nullopt, std::nullopt, true},
        {"BadHex=sz:secret\\x4g", "BadHex", std::nullopt, std::nullopt, true},
        {"secret on its own", nullptr, std::nullopt, std::nullopt, true},
        {"NoType=secret", "NoType", std::nullopt, std::nullopt, true},
        {"c2VjcmV0=", nullptr, std::nullopt, std::nullopt,
         true},  // a pasted key: not even its start is shown
        {"OtherType=qword:secret", "OtherType", std::nullopt, std::nullopt, true},
        {"TwoNumbers=dword:1 2", "TwoNumbers", std::nullopt, std::nullopt, true},
        {"Negative=dword:-1", "Negative", std::nullopt, std::nullopt, true},
        {"TooBig=dword:4294967296", "TooBig", std::nullopt, std::nullopt, true},
        {"NoNumber=dword: ", "NoNumber", std::nullopt, std::nullopt, true},
        // A line longer than any value is neither copied nor parsed at each read.
        {"LongLine=sz:secret" + std::string(1 << 20, 'x'), "LongLine", std::nullopt, std::nullopt, true},
        {"Bad\\qName=sz:secret", nullptr, std::nullopt, std::nullopt, true},
    };
    {
        std::ofstream out(path, std::ios::binary);
        for (const Case& c : cases) {
            out << c.line << "\n";
        }
    }

    SWSettingsStore store(path);
    for (int round = 0; round < 3; ++round) {
        SWSettingsStore reader(path);  // the service reads through a new object every cycle
        for (const Case& c : cases) {
            if (c.name == nullptr) {
                continue;
            }
            SCOPED_TRACE(c.line);
            std::string text;
            uint32_t number = 7;
            EXPECT_EQ(reader.ReadString(c.name, text), c.text.has_value());
            EXPECT_EQ(text, c.text.value_or(""));
            EXPECT_EQ(reader.ReadNumber(c.name, number), c.number.has_value());
            EXPECT_EQ(number, c.number.value_or(7u));
        }
    }
    ASSERT_TRUE(store.WriteNumber("SiteId", 43)) << store.LastError();  // rewrites the file, keeps the lines

    std::vector<std::string> messages = errors.Messages();
    size_t expected = 0;
    for (size_t number = 0; number < cases.size(); ++number) {
        const Case& c = cases[number];
        if (!c.reported) {
            continue;
        }
        SCOPED_TRACE(c.line);
        const std::string where = "Settings file " + path + ", line " + std::to_string(number + 1);
        ASSERT_LT(expected, messages.size());
        EXPECT_EQ(messages[expected].rfind(where, 0), 0u) << messages[expected];
        if (c.line.find(':') != std::string::npos && c.name != nullptr) {
            EXPECT_NE(messages[expected].find(std::string(" (\"") + c.name + "\")"), std::string::npos);
        }
        for (const char* secret : {"secret", "c2Vj"}) {
            EXPECT_EQ(messages[expected].find(secret), std::string::npos) << messages[expected];
        }
        ++expected;
    }
    EXPECT_EQ(messages.size(), expected);
    EXPECT_EQ(messages.front(),
              "Settings file " + path +
                  ", line 14 (\"OneBackslash\") is ignored: "
                  "a backslash is not followed by \\\\, n, r, t or xHH (\\\\ is one backslash).");

    // Only a line not seen before is reported.
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << "Late=dword:x\n";
    }
    uint32_t number = 0;
    EXPECT_TRUE(store.ReadNumber("SiteId", number));
    EXPECT_EQ(number, 43u);
    messages = errors.Messages();
    ASSERT_EQ(messages.size(), expected + 1);
    EXPECT_NE(messages.back().find("(\"Late\") is ignored: the number is not a decimal"), std::string::npos);
}

// A file the store cannot read answers with its values as this process last read them; one never read gives
// no value, and not as a missing one: its callers keep what they had. Writes fail. The reason is reported
// once, and again only after the file was readable in between.
TEST(SWSettingsStore, AFileThatCannotBeReadKeepsTheValuesReadBeforeAndIsReportedOnce) {
    TempFolder folder;
    CollectedErrors errors;
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"over 16 MiB",
         [](const std::string& path) {
             std::ofstream(path, std::ios::binary)
                 << "SiteKey=sz:key\n# " << std::string(16 * 1024 * 1024, 'x') << "\n";
         },
         "settings file larger than 16 MiB: "},
        {"a folder in its place", [](const std::string& path) { std::filesystem::create_directory(path); },
         "cannot read "},
        // Opening a FIFO for reading waits for a writer: no program may wait for one.
        {"a FIFO in its place", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "cannot read "},
    };
    std::vector<std::pair<std::string, std::string>> expected;  // how a message starts, and what it holds
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string neverRead = folder / ("never" + std::to_string(i) + ".reg");
        c.make(neverRead);
        for (int read = 0; read < 3; ++read) {
            std::string text = "left over";
            SWSettingsStore store(neverRead);
            EXPECT_FALSE(store.ReadString("SiteKey", text));
            EXPECT_EQ(text, "");
            EXPECT_FALSE(store.ValueMissing());
            EXPECT_NE(store.LastError().find(c.reason), std::string::npos) << store.LastError();
        }
        expected.emplace_back("none of its values is used: ", c.reason + neverRead);

        const std::string path = folder / ("read" + std::to_string(i) + ".reg");
        ASSERT_TRUE(SWSettingsStore(path).WriteString("SiteKey", "before"));
        std::string text;
        ASSERT_TRUE(SWSettingsStore(path).ReadString("SiteKey", text));
        std::filesystem::remove(path);
        c.make(path);
        for (int read = 0; read < 3; ++read) {
            SWSettingsStore store(path);
            EXPECT_TRUE(store.ReadString("SiteKey", text));
            EXPECT_EQ(text, "before");
            EXPECT_FALSE(store.ReadString("Other", text));
            EXPECT_TRUE(store.ValueMissing()) << "missing as it was when last read";
        }
        expected.emplace_back("its values as last read are kept: ", c.reason + path);
        SWSettingsStore writer(path);
        EXPECT_FALSE(writer.WriteString("Other", "value"));
        EXPECT_FALSE(writer.LastError().empty());

        std::filesystem::remove_all(path);
        ASSERT_TRUE(SWSettingsStore(path).WriteString("SiteKey", "after"));
        EXPECT_TRUE(SWSettingsStore(path).ReadString("SiteKey", text));
        EXPECT_EQ(text, "after");
    }
    std::vector<std::string> messages = errors.Messages();
    ASSERT_EQ(messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(messages[i].rfind("Settings file cannot be read, " + expected[i].first, 0), 0u)
            << messages[i];
        EXPECT_NE(messages[i].find(expected[i].second), std::string::npos) << messages[i];
    }
}

// Any root process may take the lock and keep it: readers wait a while, once, then read the whole file
// without it (writers rename a new file in); writers fail and say why, and what was set stays.
TEST(SWSettingsStore, ALockHeldByAnotherProgramFailsWritesButNoRead) {
    TempFolder folder;
    const std::string path = folder / "ZEM.reg";
    CollectedErrors errors;
    ASSERT_TRUE(SWSettingsStore(path).WriteNumber("AutomaticUpdates", 0));
    ASSERT_TRUE(SWSettingsStore(path).WriteNumber("LoggingLevel", 1));
    const std::string bytes = FileText(path);
    for (int holdMs : {3000, 600000}) {  // a slow writer, and one that keeps it for the whole run
        SCOPED_TRACE(holdMs);
        FileLockHolder holder;
        ASSERT_TRUE(holder.Hold(path + ".lock", true, holdMs));
        const auto started = std::chrono::steady_clock::now();
        for (int read = 0; read < 3; ++read) {
            SWSettingsStore store(path);
            uint32_t number = 7;
            EXPECT_TRUE(store.ReadNumber("LoggingLevel", number)) << store.LastError();
            EXPECT_EQ(number, 1u);
            EXPECT_TRUE(store.ReadNumber("AutomaticUpdates", number)) << store.LastError();
            EXPECT_EQ(number, 0u);
            EXPECT_FALSE(store.ReadNumber("Missing", number));
            EXPECT_TRUE(store.ValueMissing());
        }
        // Only the holder that stays is sure to outlast the writer.
        if (holdMs > 3000) {
            SWSettingsStore writer(path);
            EXPECT_FALSE(writer.WriteNumber("LoggingLevel", 0));
            EXPECT_NE(writer.LastError().find(path + ".lock is held by another program"), std::string::npos)
                << writer.LastError();
            EXPECT_FALSE(writer.DeleteValue("LoggingLevel"));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8))
            << "one wait, not one a call";
        EXPECT_EQ(FileText(path), bytes);
    }
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{});
}

// A FIFO in the place of the lock file is opened without waiting for a writer, and locks as a file does.
TEST(SWSettingsStore, AFifoAsTheLockIsNeverWaitedOn) {
    TempFolder folder;
    const std::string path = folder / "ZEM.reg";
    std::ofstream(path, std::ios::binary) << "SiteKey=sz:key\n";
    ASSERT_EQ(mkfifo((path + ".lock").c_str(), 0600), 0);
    SWSettingsStore store(path);
    std::string text;
    EXPECT_TRUE(store.ReadString("SiteKey", text)) << store.LastError();
    EXPECT_EQ(text, "key");
    EXPECT_TRUE(store.WriteString("SiteKey", "other")) << store.LastError();
    EXPECT_TRUE(store.ReadString("SiteKey", text));
    EXPECT_EQ(text, "other");
}

// The file is parsed when it changes (its inode, size or time), not for every value read: a change behind the
// store's back that keeps all three is not seen, any other change is.
TEST(SWSettingsStore, AFileIsReadAgainOnlyWhenItChanged) {
    TempFolder folder;
    const std::string path = folder / "ZEM.reg";
    const auto write = [&](const std::string& text) {
        std::fstream(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc) << text;
        // A file changed long ago: one changed just now is read every time until it settles.
        const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    SWSettingsStore store(path);
    std::string text;
    write("SiteKey=sz:aaaa\n");
    ASSERT_TRUE(store.ReadString("SiteKey", text));
    EXPECT_EQ(text, "aaaa");

    write("SiteKey=sz:bbbb\n");  // same inode, size and time
    ASSERT_TRUE(SWSettingsStore(path).ReadString("SiteKey", text));
    EXPECT_EQ(text, "aaaa");

    write("SiteKey=sz:ccccc\n");  // another size
    ASSERT_TRUE(store.ReadString("SiteKey", text));
    EXPECT_EQ(text, "ccccc");

    write("SiteKey=sz:ddddd\n");
    const struct timespec later[2] = {{1700000001, 0}, {1700000001, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
    ASSERT_TRUE(store.ReadString("SiteKey", text));
    EXPECT_EQ(text, "ddddd");

    ASSERT_TRUE(store.WriteString("SiteKey", "eeeee"));  // a new file under the name
    ASSERT_TRUE(store.ReadString("SiteKey", text));
    EXPECT_EQ(text, "eeeee");
}

// A file left without its last line break looks like a save under way only while its time is the clock's of
// the last second: such a one is waited out once, and a time far ahead of the clock (a file copied with its
// time, a clock set back) is no save under way at all. The reads after the first return at once, however
// many threads make them; a second each would add up to ten.
TEST(SWSettingsStore, AFileWithoutItsLastLineBreakIsWaitedOutOnceAtMost) {
    struct Case {
        const char* name;
        std::optional<time_t> shift;  // of the file's time from the clock; none: left as written
    };
    const Case cases[] = {
        {"written just now", std::nullopt},
        {"its time an hour ahead", 3600},
        {"its time an hour behind", -3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = folder / "ZEM.reg";
        std::ofstream(path, std::ios::binary) << "SiteKey=sz:key\nLast=sz:no final break";
        if (c.shift) {
            const struct timespec times[2] = {{time(nullptr) + *c.shift, 0}, {time(nullptr) + *c.shift, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        std::string text;
        ASSERT_TRUE(SWSettingsStore(path).ReadString("Last", text));
        EXPECT_EQ(text, "no final break");

        const auto started = std::chrono::steady_clock::now();
        std::atomic<int> wrong{0};
        std::vector<std::thread> readers;
        for (int reader = 0; reader < 4; ++reader) {
            readers.emplace_back([&] {
                for (int read = 0; read < 10; ++read) {
                    std::string value;
                    if (!SWSettingsStore(path).ReadString("Last", value) || value != "no final break") {
                        ++wrong;
                    }
                }
            });
        }
        for (std::thread& reader : readers) {
            reader.join();
        }
        SWSettingsStore writer(path);
        EXPECT_TRUE(writer.WriteString("SiteKey", "other")) << writer.LastError();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "one wait at most";
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(FileText(path), "SiteKey=sz:other\nLast=sz:no final break\n");
    }
}

TEST(SWSettingsStore, ConcurrentWritersLoseNothingAndReadersSeeWholeFiles) {
    TempFolder folder;
    const std::string path = folder / "ZEM.reg";
    const std::string anchor(200, 'k');
    ASSERT_TRUE(SWSettingsStore(path).WriteString("Anchor", anchor));

    constexpr int kWriters = 4;
    constexpr int kValues = 50;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // On a loaded machine a writer may find the lock kept past its wait by the others, as another
            // program could keep it: that write fails and says so, and is made again. A lost value is one a
            // write reported as written.
            SWSettingsStore store(path);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            for (int i = 0; i < kValues; ++i) {
                while (!store.WriteNumber("W" + std::to_string(writer) + "V" + std::to_string(i),
                                          writer * 1000 + i)) {
                    if (store.LastError().find("is held by another program") == std::string::npos ||
                        std::chrono::steady_clock::now() > deadline) {
                        _exit(1);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        SWSettingsStore store(path);
        for (int i = 0; i < 300; ++i) {
            std::string text;
            if (!store.ReadString("Anchor", text) || text != anchor) {
                _exit(1);
            }
        }
        _exit(0);
    }
    children.push_back(reader);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
    }

    SWSettingsStore store(path);
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int i = 0; i < kValues; ++i) {
            uint32_t number = 0;
            std::string name = "W" + std::to_string(writer) + "V" + std::to_string(i);
            ASSERT_TRUE(store.ReadNumber(name, number)) << name;
            EXPECT_EQ(number, static_cast<uint32_t>(writer * 1000 + i));
        }
    }
}

// A default goes in only where no number stands, and a write that changes nothing leaves the file as it is:
// every rewrite is one more chance to meet an editor's save.
TEST(SWSettingsStore, ADefaultIsWrittenOnlyWhileItsValueIsMissing) {
    struct Case {
        const char* text;
        uint32_t handedBack;
        bool written;
    };
    const Case cases[] = {
        {"# by hand\nLoggingLevel=dword:1\n", 1, false},
        {"# by hand\n", 0, true},
        {"# by hand\nLoggingLevel=sz:1\n", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TempFolder folder;
        const std::string path = folder / "ZEM.reg";
        std::ofstream(path, std::ios::binary) << c.text;
        SWSettingsStore store(path);
        uint32_t number = 0;
        ASSERT_TRUE(store.WriteDefaultNumber("LoggingLevel", number)) << store.LastError();
        EXPECT_EQ(number, c.handedBack);
        uint32_t read = 99;
        EXPECT_TRUE(store.ReadNumber("LoggingLevel", read));
        EXPECT_EQ(read, c.handedBack);
        EXPECT_EQ(FileText(path) == c.text, !c.written);

        struct stat before {};
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        ASSERT_TRUE(store.WriteNumber("LoggingLevel", c.handedBack));
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same value again leaves the file";
    }
}

// What the processes of an editing race saw, shared across fork.
struct RaceCounts {
    std::atomic<uint64_t> saves{0};
    std::atomic<uint64_t> lastSave{0};
    std::atomic<uint64_t> savesLost{0};  // the editor found an older save of its own
    std::atomic<uint64_t> reads{0};
    std::atomic<uint64_t> missing{0};  // a value the editor keeps read as missing
    std::atomic<uint64_t> wrong{0};    // read with another value, or an older save
    std::atomic<uint64_t> writes{0};
    std::atomic<uint64_t> defaultsWritten{0};
};

class SharedCounts {
  public:
    SharedCounts()
        : mMemory(
              mmap(nullptr, sizeof(RaceCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
        if (mMemory != MAP_FAILED) {
            new (mMemory) RaceCounts();
        }
    }
    ~SharedCounts() {
        if (mMemory != MAP_FAILED) {
            munmap(mMemory, sizeof(RaceCounts));
        }
    }
    SharedCounts(const SharedCounts&) = delete;
    SharedCounts& operator=(const SharedCounts&) = delete;
    bool Valid() const { return mMemory != MAP_FAILED; }
    RaceCounts& operator*() const { return *static_cast<RaceCounts*>(mMemory); }

  private:
    void* mMemory;
};

std::optional<uint64_t> SavedNumber(const std::string& text) {
    const std::string key = "\nEditorSave=dword:";
    size_t at = text.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(text.substr(at + key.size()));
}

// An administrator's editor saving the file again and again as it found it, but for a count of its saves; it
// takes no lock. Two programs write values of their own, two read, and one writes a default for a missing
// value, as the services do. Whatever the editor set stays, reads never meet a save half done, and no
// default is written over a value that was set.
void RaceWithEditor(const std::string& path, const std::function<void(const std::string& text)>& save,
                    RaceCounts& counts) {
    {
        std::ofstream(path, std::ios::binary)
            << "# by hand\nLoggingLevel=dword:1\nEditorSave=dword:0\nAutomaticUpdates=dword:0\n";
    }
    // The programs have read their settings before, as a running service has: a program's very first read
    // takes a file it never found as not made yet, even in the middle of an editor's save.
    uint32_t level = 0;
    ASSERT_TRUE(SWSettingsStore(path).ReadNumber("LoggingLevel", level));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    const auto running = [&] { return std::chrono::steady_clock::now() < deadline; };
    std::vector<std::function<void()>> roles;
    roles.push_back([&] {
        for (uint64_t count = 1; running(); ++count) {
            std::string text = FileText(path);
            std::optional<uint64_t> found = SavedNumber(text);
            if (!found || *found != count - 1) {
                ++counts.savesLost;
            }
            std::string key = "\nEditorSave=dword:";
            size_t at = text.find(key);
            if (at != std::string::npos) {
                text.replace(at + key.size(), text.find('\n', at + 1) - at - key.size(),
                             std::to_string(count));
            }
            save(text);
            counts.lastSave = count;
            ++counts.saves;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (int writer = 0; writer < 2; ++writer) {
        roles.push_back([&, writer] {
            SWSettingsStore store(path);
            for (uint32_t i = 0; running(); ++i) {
                if (store.WriteNumber("Writer" + std::to_string(writer), i)) {
                    ++counts.writes;
                }
            }
        });
    }
    for (int reader = 0; reader < 2; ++reader) {
        roles.push_back([&] {
            SWSettingsStore store(path);
            uint32_t lastSave = 0;
            while (running()) {
                uint32_t level = 0;
                uint32_t save = 0;
                ++counts.reads;
                if (!store.ReadNumber("LoggingLevel", level) || !store.ReadNumber("EditorSave", save)) {
                    counts.missing += store.ValueMissing() ? 1 : 0;
                } else if (level != 1 || save < lastSave) {
                    ++counts.wrong;
                } else {
                    lastSave = save;
                }
            }
        });
    }
    roles.push_back([&] {
        SWSettingsStore store(path);
        while (running()) {
            uint32_t automatic = 0;
            if (store.ReadNumber("AutomaticUpdates", automatic)) {
                counts.wrong += automatic == 0 ? 0 : 1;
            } else if (store.ValueMissing()) {
                ++counts.missing;
                automatic = 1;
                if (store.WriteDefaultNumber("AutomaticUpdates", automatic) && automatic == 1) {
                    ++counts.defaultsWritten;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<pid_t> children;
    for (const auto& role : roles) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            role();
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << pid;
    }
}

TEST(SWSettingsStore, AnEditorsSaveIsNeverLostNorReadHalfDone) {
    struct Case {
        const char* how;
        std::function<void(const std::string& path, const std::string& text)> save;
    };
    const Case cases[] = {
        {"in place, truncated and then written",
         [](const std::string& path, const std::string& text) {
             SWFileDescriptor fd(open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
             std::this_thread::sleep_for(std::chrono::milliseconds(2));
             ASSERT_EQ(write(fd.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
         }},
        {"moved aside and written anew",
         [](const std::string& path, const std::string& text) {
             const std::string aside = path + "~";
             ASSERT_EQ(rename(path.c_str(), aside.c_str()), 0);
             SWFileDescriptor fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
             std::this_thread::sleep_for(std::chrono::milliseconds(2));
             ASSERT_EQ(write(fd.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
             unlink(aside.c_str());
         }},
        {"as a new file renamed over it",
         [](const std::string& path, const std::string& text) {
             const std::string saved = path + ".swp";
             std::ofstream(saved, std::ios::binary) << text;
             std::this_thread::sleep_for(std::chrono::milliseconds(1));
             ASSERT_EQ(rename(saved.c_str(), path.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TempFolder folder;
        const std::string path = folder / "ZEM.reg";
        SharedCounts shared;
        ASSERT_TRUE(shared.Valid());
        RaceCounts& counts = *shared;
        RaceWithEditor(
            path, [&](const std::string& text) { c.save(path, text); }, counts);

        std::cout << c.how << ": " << counts.saves << " saves, " << counts.writes << " program writes, "
                  << counts.reads << " reads\n";
        EXPECT_GT(counts.saves, 0u);
        EXPECT_GT(counts.writes, 0u);
        EXPECT_EQ(counts.savesLost, 0u);
        EXPECT_EQ(counts.missing, 0u);
        EXPECT_EQ(counts.wrong, 0u);
        EXPECT_EQ(counts.defaultsWritten, 0u);
        SWSettingsStore store(path);
        uint32_t number = 0;
        EXPECT_TRUE(store.ReadNumber("LoggingLevel", number) && number == 1);
        EXPECT_TRUE(store.ReadNumber("AutomaticUpdates", number) && number == 0);
        EXPECT_TRUE(store.ReadNumber("EditorSave", number) && number == counts.lastSave);
    }
}

TEST(SWSettingsStore, WriteWithoutRightsFails) {
    TempFolder folder{kTempEveryAccountReaches};
    { std::ofstream(folder / "file") << "x"; }
    SWSettingsStore underFile(folder / "file/ZEM.reg");
    EXPECT_FALSE(underFile.WriteNumber("SiteId", 1));
    EXPECT_FALSE(underFile.LastError().empty());

    // A folder that this account may not write to; as root, drop to nobody in a child to see the refusal.
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string locked = folder / "locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    ASSERT_TRUE(SWSettingsStore(locked + "/ZEM.reg").WriteNumber("SiteId", 1));
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    ASSERT_EQ(chmod((locked + "/ZEM.reg").c_str(), 0644), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(3);
        }
        SWSettingsStore store(locked + "/ZEM.reg");
        bool wrote = store.WriteNumber("SiteId", 2);
        uint32_t number = 0;
        bool stillOne = store.ReadNumber("SiteId", number) && number == 1;
        _exit(!wrote && !store.LastError().empty() && stillOne ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    chmod(locked.c_str(), 0755);
}

}  // namespace
