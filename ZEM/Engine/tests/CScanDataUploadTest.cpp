/*
 * Tests for CScanDataUpload: writing a scan document, packing it into a private spool folder, and
 * uploading pending files oldest first through a service call. The tests also check how each
 * answer decides whether a file is removed, renamed with a refusal count, moved to a Rejected
 * folder, or kept. The fixture gives each test a temporary root, a spool path under it, a
 * FakeServer and a LogCapture. FakeServer's Call() lambda records every parameter and the text
 * between its XMLDataFile tags. Deliver() mirrors one scan cycle: mblnWriteXML, Start, Stop(true),
 * then it reads mintAcceptedFiles and mblnSucceeded. Pending files get back-dated modification
 * times so that their upload order follows their age.
 */
#include "ZEM/Engine/delivery/CScanDataUpload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ZEM/Engine/tests/LogCapture.h"
#include "platform/tests/TempFolder.h"
#include "tests/tools/CipherReference.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so the BOM and any binary content come back unchanged for
// byte-for-byte comparisons.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Truncates first, so rewriting a path replaces its old contents entirely.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << data;
}

// Sets a file's modification time to `secondsAgo` before now.
void Age(const std::string& path, int secondsAgo) {
    // utimensat takes the access time in times[0] and the modification time in times[1]; both are
    // set to the same back-dated instant, e.g. secondsAgo 300 puts both five minutes in the past.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= secondsAgo;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Exit status of the reference decoder (pycryptodome, gzip, base64) on one file.
int ReferenceDecipher(const std::string& in, const std::string& out) {
    // Returns 0 when the reference tool deciphers the one in/out pair; the tests assert on that 0.
    return RunCipherReference("decipher", "upload", {{in, out}});
}

// Uses the first occurrence of each marker and returns empty if either is missing; e.g. "<a>x</a>"
// with "<a>" and "</a>" gives "x".
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    size_t begin = text.find(open);
    size_t end = text.find(close);
    if (begin == std::string::npos || end == std::string::npos) {
        return std::string();
    }
    begin += open.size();
    return text.substr(begin, end - begin);
}

// The version goes into both ZEMVersion and the device name, so scans built with different
// versions produce different documents.
CScanResults Scan(const char* version = "2.0.1") {
    CScanResults results;
    results.SiteId = 12;
    results.ZEMVersion = version;
    results.Date = 45356.5;
    CScanDevice device;
    device.PrinterKey = "00-11-22-AA-BB-CC:1";
    device.MACAddress = "00-11-22-AA-BB-CC";
    device.SetIPAddress("10.0.0.5");
    device.Name = std::string("Front desk ") + version;
    results.Devices.push_back(device);
    return results;
}

// A management server in memory: answers calls in turn (the last answer repeats) and keeps each file's text.
// An answer "!n" is the call result n with an error text.
struct FakeServer {
    // Starts with a single "true", so a default server accepts every call.
    std::vector<std::string> answers = {"true"};
    std::vector<std::string> parameters;
    std::vector<std::string> files;  // the XMLDataFile of each call

    ZEMServiceCall Call() {
        return [this](const std::string& operation, const std::string& parameter, std::string& result,
                      std::string& errorText) -> int32_t {
            EXPECT_EQ(operation, "UploadZEMScanData");
            // Picks the answer by the number of calls made so far, capped at the last entry; with
            // {"false", "true"} the first call gets "false" and every later call gets "true".
            const std::string& answer = answers[std::min(parameters.size(), answers.size() - 1)];
            parameters.push_back(parameter);
            files.push_back(Between(parameter, "<XMLDataFile>", "</XMLDataFile>"));
            // For "!4" the call returns 4 with the error text set and leaves result untouched; any
            // other answer, including an empty one, is returned as the result text with 0.
            if (!answer.empty() && answer[0] == '!') {
                errorText = "Soap call 'UploadZEMScanData' failed. Error: refused by the test";
                return std::stoi(answer.substr(1));
            }
            result = answer;
            return 0;
        };
    }
};

class ScanDataUploadTest : public ::testing::Test {
  protected:
    // A pending upload file with the given text, `secondsAgo` old.
    std::string Pending(const std::string& name, const std::string& text, int secondsAgo) {
        // The file is aged after it is written, because writing resets its modification time.
        std::string path = mSpool + name;
        WriteFile(path, text);
        Age(path, secondsAgo);
        return path;
    }
    std::set<std::string> SpoolFiles() const {
        std::set<std::string> names;
        // Lists names only, without recursing, so the Rejected folder next to the spool is never
        // counted.
        for (const auto& entry : fs::directory_iterator(mSpool)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }
    // One delivery of a new scan, as the scan cycle makes it.
    bool Deliver(const char* version = "2.0.1") {
        // The license key holds XML special characters so every call exercises escaping.
        CScanDataUpload upload("key<&>'", Scan(version), mSpool, mServer.Call());
        // If the document cannot be written, the cycle stops here and nothing is started.
        if (!upload.mblnWriteXML("", false)) {
            return false;
        }
        upload.Start();
        // Results are read only after Stop(true) has returned.
        upload.Stop(true);
        mAccepted = upload.mintAcceptedFiles();
        return upload.mblnSucceeded();
    }

    // mRoot must stay declared before mSpool, because members initialize in declaration order and
    // mSpool is built from mRoot.
    TempFolder mRoot;
    std::string mSpool = mRoot / "Korvane/Spool/";
    FakeServer mServer;
    LogCapture mLog;
    int mAccepted = 0;
};

TEST_F(ScanDataUploadTest, PackedDocumentDecodesWithTheReferenceAndTextsAreEscaped) {
    // The version string also carries XML special characters, so escaping is checked on both
    // parameter fields.
    CScanDataUpload upload("key<&>'", Scan("2.0<beta>&"), mSpool, mServer.Call());
    // With true, the written work document stays in the spool as ZEM*.tmp until the upload runs,
    // which lets the test read it.
    ASSERT_TRUE(upload.mblnWriteXML("", true));
    std::set<std::string> before = SpoolFiles();
    ASSERT_EQ(before.size(), 1u);
    const std::string workName = *before.begin();
    EXPECT_EQ(workName.rfind("ZEM", 0), 0u);
    EXPECT_TRUE(workName.size() > 4 && workName.substr(workName.size() - 4) == ".tmp") << workName;
    const std::string document = ReadFile(mSpool + workName);
    // The document must begin with the UTF-16 little-endian byte order mark.
    ASSERT_EQ(document.substr(0, 2), "\xFF\xFE");

    upload.Start();
    upload.Stop(true);
    EXPECT_TRUE(upload.mblnSucceeded());
    EXPECT_TRUE(SpoolFiles().empty()) << "work and upload files are gone";
    struct stat info {};
    ASSERT_EQ(stat(mSpool.c_str(), &info), 0);
    // After a run the spool folder is owner-only, mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ASSERT_EQ(mServer.parameters.size(), 1u);
    const std::string& data = mServer.files[0];
    // The parameter is exactly the escaped key, then the escaped version, then the packed file,
    // with nothing in between.
    EXPECT_EQ(mServer.parameters[0],
              "<LicenseKey>key&lt;&amp;&gt;&apos;</LicenseKey><ZEMVersion>2.0&lt;beta&gt;&amp;"
              "</ZEMVersion><XMLDataFile>" +
                  data + "</XMLDataFile>");
    // The packed file is sent as a single base64 run: no line breaks, and its length is a multiple
    // of 4.
    EXPECT_EQ(data.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(data.size() % 4, 0u);
    WriteFile(mRoot / "sent.b64", data);
    ASSERT_EQ(ReferenceDecipher(mRoot / "sent.b64", mRoot / "sent.xml"), 0);
    // The reference decoder must reproduce the work document byte for byte, BOM included.
    EXPECT_EQ(ReadFile(mRoot / "sent.xml"), document);

    std::string events = mLog.Events();
    EXPECT_NE(events.find("Successfully uploaded loaded " + mSpool + "ZEM"), std::string::npos) << events;
    EXPECT_EQ(mLog.Both().find("key<&>"), std::string::npos) << "the site key is never logged";
}

TEST_F(ScanDataUploadTest, AnswersThatStoreTheFile) {
    struct Case {
        std::string answer;
        bool stored;
        const char* line;
    };
    // Only a "true" in any letter case stores the file; a trailing space, "false" or an empty
    // answer count as maintenance; a nonzero call result logs the server's error text. For result
    // 1 only the common prefix is checked.
    const std::vector<Case> cases = {
        {"true", true, "Done scan upload call."},
        {"TRUE", true, "Done scan upload call."},
        {"tRuE", true, "Done scan upload call."},
        {"false", false, "DX is undergoing data maintenance. Upload held for later."},
        {"true ", false, "DX is undergoing data maintenance. Upload held for later."},
        {"", false, "DX is undergoing data maintenance. Upload held for later."},
        {"!4", false, "Upload failed: Soap call 'UploadZEMScanData' failed. Error: refused by the test"},
        {"!1", false, "Upload failed: "},
    };
    for (const Case& c : cases) {
        LogCapture log;
        mServer = FakeServer();
        mServer.answers = {c.answer};
        fs::create_directories(mSpool);
        // A ".tmp.gzip" file already in the spool is treated as a pending upload.
        std::string path = Pending("ZEM1.tmp.gzip", "QUJD", 10);
        CScanDataUpload upload("k", Scan(), mSpool, mServer.Call());
        EXPECT_EQ(upload.mblnUploadFile(path), c.stored) << c.answer;
        EXPECT_NE(log.Both().find(c.line), std::string::npos) << c.answer;
        // Every answer, good or bad, comes from exactly one call with the file's unchanged text.
        EXPECT_EQ(mServer.files, std::vector<std::string>{"QUJD"});
    }
}

TEST_F(ScanDataUploadTest, OldestFirstAndOnlyStoredFilesLeaveTheSpool) {
    fs::create_directories(mSpool);
    // Ages 300, 200 and 100 seconds give the send order A, B, C regardless of name or creation
    // order.
    Pending("ZEMB.tmp.gzip", "QkJC", 200);
    Pending("ZEMA.tmp.gzip", "QUFB", 300);
    // The uppercase ".GZIP" suffix is still picked up as an upload, while the plain ".tmp" file is
    // not.
    Pending("ZEMC.tmp.GZIP", "Q0ND", 100);
    Pending("ZEMD.tmp", "not an upload", 0);
    // A is refused and renamed refused1, B is taken and removed, C fails in transport and keeps
    // its name, and the fourth call takes the new scan.
    mServer.answers = {"false", "TRUE", "!3", "true"};
    EXPECT_TRUE(Deliver());
    ASSERT_EQ(mServer.files.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(mServer.files.begin(), mServer.files.begin() + 3),
              (std::vector<std::string>{"QUFB", "QkJC", "Q0ND"}));
    EXPECT_EQ(SpoolFiles(), (std::set<std::string>{"ZEMA.tmp.refused1.gzip", "ZEMC.tmp.GZIP", "ZEMD.tmp"}));
    // Two files were accepted: B and the new scan.
    EXPECT_EQ(mAccepted, 2);
    // The same site key and version go with files packed by earlier runs.
    for (const std::string& parameter : mServer.parameters) {
        EXPECT_EQ(parameter.rfind(
                      "<LicenseKey>key&lt;&amp;&gt;&apos;</LicenseKey><ZEMVersion>2.0.1</ZEMVersion>", 0),
                  0u);
    }
}

TEST_F(ScanDataUploadTest, RefusedScanStaysAndGoesFirstNextTimeAndOnlyItsOwnAcceptanceCounts) {
    fs::create_directories(mSpool);
    Pending("ZEMOLD.tmp.gzip", "T0xE", 300);
    // The old file is sent first and accepted; the new scan is refused.
    mServer.answers = {"true", "false"};
    EXPECT_FALSE(Deliver()) << "an older scan was accepted, this one was not";
    EXPECT_EQ(mAccepted, 1);
    std::set<std::string> left = SpoolFiles();
    ASSERT_EQ(left.size(), 1u);
    const std::string refused = mServer.files[1];
    // The file left in the spool holds exactly the text that was sent and refused.
    EXPECT_EQ(ReadFile(mSpool + *left.begin()), refused);

    mServer = FakeServer();
    // With an all-"true" server, the held scan is older than the new one, so it goes first.
    EXPECT_TRUE(Deliver("2.0.2"));
    ASSERT_EQ(mServer.files.size(), 2u);
    EXPECT_EQ(mServer.files[0], refused);
    EXPECT_NE(mServer.files[1], refused);
    EXPECT_TRUE(SpoolFiles().empty());
}

TEST_F(ScanDataUploadTest, FourthFailedFileOfARunEndsTheRun) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        size_t calls;
        size_t left;  // pending files afterwards, of six
    };
    // Six files aged 600 down to 300 seconds are sent in index order. Four refusals or transport
    // failures end the run, whether or not they are consecutive: in the second case one success
    // among five calls leaves five files.
    const std::vector<Case> cases = {
        {"all refused", {"false", "!1", "false", "!3"}, 4, 6},
        {"failures need not be consecutive", {"false", "true", "false", "!4", "false"}, 5, 5},
    };
    for (const Case& c : cases) {
        LogCapture log;
        fs::remove_all(mSpool);
        fs::create_directories(mSpool);
        std::vector<std::string> paths;
        for (int i = 0; i < 6; ++i) {
            paths.push_back(Pending("ZEM" + std::to_string(i) + ".tmp.gzip", "QUFB", 600 - 60 * i));
        }
        mServer = FakeServer();
        mServer.answers = c.answers;
        CScanDataUpload upload("k", Scan(), mSpool, mServer.Call());
        upload.Start();
        upload.Stop(true);
        EXPECT_EQ(mServer.files.size(), c.calls) << c.name;
        EXPECT_EQ(SpoolFiles().size(), c.left) << c.name;
        std::string errors = log.Errors();
        EXPECT_EQ(LogCapture::Count(errors, "Cancelling other uploads."), 1u) << c.name;
        // The cancelling line names the file of the last call made, which is the fourth failure.
        EXPECT_NE(errors.find("Failed to upload " + paths[c.calls - 1] + ". Cancelling other uploads."),
                  std::string::npos)
            << c.name;
        // The three failures before it each log a line ending in their ".tmp.gzip" name and a
        // CRLF.
        EXPECT_EQ(LogCapture::Count(errors, ".tmp.gzip.\r\n"), 3u) << c.name;
    }
}

// Four old files fill each run's four failures with "false". A server in data maintenance refuses every
// file: nothing is set aside, however many runs it lasts, and every scan arrives once it is back. Old files
// the server refuses for good while it takes each run's new scan are set aside after three runs.
TEST_F(ScanDataUploadTest, FilesRefusedInThreeRunsThatTookNewerScansAreSetAside) {
    const std::vector<std::string> old = {"QUFB", "QkJC", "Q0ND", "RERE"};
    const std::string rejected = mRoot / "Korvane/Rejected/";
    const struct {
        const char* name;
        std::vector<std::string> answers;  // in each of the three runs
        bool newScanTaken;
        size_t setAside;
    } cases[] = {
        {"a server in maintenance", {"false"}, false, 0},
        {"four files the server will never take", {"false", "false", "false", "false", "true"}, true, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(mRoot / "Korvane");
        fs::create_directories(mSpool);
        for (size_t i = 0; i < old.size(); ++i) {
            // The old files, aged 3600 down to 3420 seconds, are always older than each run's new
            // scan.
            Pending("ZEMOLD" + std::to_string(i) + ".tmp.gzip", old[i], 3600 - 60 * static_cast<int>(i));
        }
        for (int run = 1; run <= 3; ++run) {
            LogCapture log;
            mServer = FakeServer();
            mServer.answers = c.answers;
            EXPECT_EQ(Deliver(), c.newScanTaken);
            // Each run sends the four old files and then its own scan; scans held by earlier runs
            // are not sent in these runs.
            ASSERT_EQ(mServer.files.size(), 5u)
                << "run " << run << ": the four old files, then this scan once";
            EXPECT_EQ(std::vector<std::string>(mServer.files.begin(), mServer.files.begin() + 4), old);
            // The set-aside message may only appear in the third run, and only in the case where
            // the new scan was taken.
            const size_t setAside = LogCapture::Count(log.Errors(), " in 3 runs; it was moved to ");
            EXPECT_EQ(setAside, run == 3 ? c.setAside : 0u) << log.Errors();
        }
        std::set<std::string> names;
        if (fs::exists(rejected)) {
            for (const auto& entry : fs::directory_iterator(rejected)) {
                names.insert(entry.path().filename().string());
            }
        }
        if (c.setAside == 0) {
            EXPECT_TRUE(names.empty());
            // Back from maintenance: the old files, the three scans held for later and this one.
            mServer = FakeServer();
            EXPECT_TRUE(Deliver());
            // The eight calls are the four old files, the three held scans and this run's scan.
            EXPECT_EQ(mServer.files.size(), 8u);
            EXPECT_EQ(mAccepted, 8);
        } else {
            EXPECT_EQ(names, (std::set<std::string>{"ZEMOLD0.tmp.gzip", "ZEMOLD1.tmp.gzip",
                                                    "ZEMOLD2.tmp.gzip", "ZEMOLD3.tmp.gzip"}));
            EXPECT_EQ(ReadFile(rejected + "ZEMOLD3.tmp.gzip"), "RERE");
            // The Rejected folder is created owner-only, like the spool.
            EXPECT_EQ(fs::status(rejected).permissions() & fs::perms::all, fs::perms::owner_all);
        }
        EXPECT_TRUE(SpoolFiles().empty());
    }
}

// Only a definite "false" in a run where the server took another file counts: transport failures, other
// answers and a run in which every file was refused keep the file as it is.
TEST_F(ScanDataUploadTest, OnlyARefusalWhileTheServerTakesAnotherFileCounts) {
    fs::create_directories(mSpool);
    Pending("ZEMOLD.tmp.gzip", "T0xE", 600);
    const struct {
        std::vector<std::string> answers;  // the old file's first, then this run's scan and any held one
        const char* name;                  // of the old file afterwards; none: set aside
    } runs[] = {
        {{"FALSE", "true"}, "ZEMOLD.tmp.refused1.gzip"},
        {{"!4", "true"}, "ZEMOLD.tmp.refused1.gzip"},
        {{"", "true"}, "ZEMOLD.tmp.refused1.gzip"},
        {{"maintenance", "true"}, "ZEMOLD.tmp.refused1.gzip"},
        {{"!1", "true"}, "ZEMOLD.tmp.refused1.gzip"},
        {{"false"}, "ZEMOLD.tmp.refused1.gzip"},
        {{"false", "true"}, "ZEMOLD.tmp.refused2.gzip"},
        {{"false", "true"}, nullptr},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.answers[0] + " of " + std::to_string(run.answers.size()));
        mServer = FakeServer();
        mServer.answers = run.answers;
        // The delivery result is ignored here; only the old file's fate is checked, and being
        // oldest it is always the first call.
        Deliver();
        ASSERT_FALSE(mServer.files.empty());
        EXPECT_EQ(mServer.files[0], "T0xE");
        if (run.name != nullptr) {
            EXPECT_EQ(SpoolFiles().count(run.name), 1u);
        }
    }
    EXPECT_TRUE(SpoolFiles().empty()) << "the scan held in the run of refusals went with the next";
    EXPECT_EQ(ReadFile(mRoot / "Korvane/Rejected/ZEMOLD.tmp.gzip"), "T0xE");
    EXPECT_NE(mLog.Errors().find("The server refused " + mSpool +
                                 "ZEMOLD.tmp.refused2.gzip in 3 runs; it was moved to " +
                                 mRoot / "Korvane/Rejected/ZEMOLD.tmp.gzip" + " and will not be sent again."),
              std::string::npos)
        << mLog.Errors();
}

TEST_F(ScanDataUploadTest, EmptyOrLockedFilesCountAsFailuresAndOnlyTheEmptyOneIsDeleted) {
    fs::create_directories(mSpool);
    // Five files, oldest first: empty, locked, two that will be refused, and one that is never
    // reached.
    std::string empty = Pending("ZEM0.tmp.gzip", "", 500);
    std::string locked = Pending("ZEM1.tmp.gzip", "TE9D", 400);
    Pending("ZEM2.tmp.gzip", "QUFB", 300);
    Pending("ZEM3.tmp.gzip", "QkJC", 200);
    Pending("ZEM4.tmp.gzip", "Q0ND", 100);
    int fd = open(locked.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // A shared lock held by this test makes the upload unable to open the file.
    ASSERT_EQ(flock(fd, LOCK_SH), 0);
    mServer.answers = {"false"};
    EXPECT_FALSE(Deliver());
    close(fd);

    EXPECT_EQ(mServer.files, (std::vector<std::string>{"QUFB", "QkJC"}));
    EXPECT_FALSE(fs::exists(empty));
    EXPECT_TRUE(fs::exists(locked));
    // The empty file, the locked file and the two refusals make four failures, so the run ends
    // before ZEM4 and the new scan are tried.
    EXPECT_EQ(SpoolFiles().size(), 5u) << "locked, two refused, and two untried files";
    std::string errors = mLog.Errors();
    EXPECT_NE(errors.find("The scan file '" + empty + "' was empty and will not be uploaded."),
              std::string::npos);
    EXPECT_NE(errors.find("Failed to upload scan data, the file could not be opened."), std::string::npos);
}

TEST_F(ScanDataUploadTest, PackingMakesNewNamesAndLeavesPendingFilesAlone) {
    fs::create_directories(mSpool);
    std::string pending = Pending("ZEMKEEP.tmp.gzip", "S0VFUA==", 100);
    WriteFile(mRoot / "doc.xml", "<doc/>");
    std::set<std::string> made;
    for (int i = 0; i < 50; ++i) {
        std::string path;
        std::string error;
        // Each of the fifty packs must return a fresh path with owner-only mode 0600.
        ASSERT_TRUE(CScanDataUpload::mblnPack(mRoot / "doc.xml", mSpool, path, error)) << error;
        made.insert(path);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(made.size(), 50u);
    EXPECT_EQ(ReadFile(pending), "S0VFUA==");
    // Fifty new files plus the pending one means that packing leaves no partial files behind and
    // overwrites nothing.
    EXPECT_EQ(SpoolFiles().size(), 51u) << "no partial files left";

    // A document that cannot be read packs nothing and touches nothing.
    std::string path;
    std::string error;
    EXPECT_FALSE(CScanDataUpload::mblnPack(mRoot / "missing.xml", mSpool, path, error));
    EXPECT_EQ(SpoolFiles().size(), 51u);
}

TEST_F(ScanDataUploadTest, SpoolFolderMustBePrivateToThisAccount) {
    std::string error;
    fs::create_directories(mRoot / "open");
    fs::permissions(mRoot / "open", fs::perms(0755));
    // An existing folder with mode 0755 is accepted and tightened to 0700.
    EXPECT_TRUE(CScanDataUpload::mblnPrepareSpoolFolder(mRoot / "open/", error)) << error;
    EXPECT_EQ(fs::status(mRoot / "open").permissions() & fs::perms::all, fs::perms::owner_all);

    fs::create_directory_symlink(mRoot / "open", mRoot / "link");
    // A symlink to a folder and a path through a regular file are both rejected.
    EXPECT_FALSE(CScanDataUpload::mblnPrepareSpoolFolder(mRoot / "link/", error));
    WriteFile(mRoot / "file", "x");
    EXPECT_FALSE(CScanDataUpload::mblnPrepareSpoolFolder(mRoot / "file/", error));
}

TEST_F(ScanDataUploadTest, LeftoversOfAKilledRunAreClearedButNeverUploadFiles) {
    fs::create_directories(mSpool);
    // Two-hour-old ".part" and ".tmp" files are leftovers and are removed; the ten-second-old
    // ".part" is kept. The ".tmp.gzip" of the same age is kept and sent.
    Pending("ZEMOLD.part", "half", 7200);
    Pending("ZEMOLD.tmp", "<doc", 7200);
    Pending("ZEMNEW.part", "half", 10);
    Pending("ZEMOLD.tmp.gzip", "T0xE", 7200);
    // The old upload is refused and renamed refused1, and the new scan is then accepted.
    mServer.answers = {"false", "true"};
    EXPECT_TRUE(Deliver());
    std::set<std::string> left = SpoolFiles();
    EXPECT_EQ(left.count("ZEMOLD.part") + left.count("ZEMOLD.tmp"), 0u);
    EXPECT_EQ(left.count("ZEMNEW.part") + left.count("ZEMOLD.tmp.refused1.gzip"), 2u);
    EXPECT_EQ(mServer.files[0], "T0xE") << "partial files are never sent";
}

TEST_F(ScanDataUploadTest, ADocumentThatCannotBeWrittenIsNotDelivered) {
    CScanDataUpload upload("k", Scan(), mSpool, mServer.Call());
    // A document path inside a folder that does not exist makes mblnWriteXML fail and log the
    // error.
    EXPECT_FALSE(upload.mblnWriteXML(mRoot / "no/such/folder/doc.xml", false));
    EXPECT_NE(mLog.Errors().find("Could not open file to write out scan data."), std::string::npos);
}

// The process is killed while the server holds its call: every pending file, the new one included, is
// whole afterwards and the next delivery sends them all.
TEST_F(ScanDataUploadTest, KilledDeliveryLosesNoPendingFile) {
    fs::create_directories(mSpool);
    Pending("ZEMOLD.tmp.gzip", "T0xE", 300);
    // The pipe lets the parent wait until the child is inside the service call before killing it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        ZEMServiceCall hang = [&](const std::string&, const std::string&, std::string&,
                                  std::string&) -> int32_t {
            (void)!write(ready[1], "x", 1);
            pause();
            return 1;
        };
        CScanDataUpload upload("k", Scan(), mSpool, hang);
        if (upload.mblnWriteXML("", false)) {
            upload.Start();
            upload.Stop(true);
        }
        // _exit skips atexit handlers and static destructors, so the forked copy never runs gtest
        // teardown.
        _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    // The child is reaped so it leaves no zombie; its status is not checked.
    waitpid(child, &status, 0);

    std::vector<std::string> uploads;
    for (const std::string& name : SpoolFiles()) {
        if (name.size() > 5 && name.substr(name.size() - 5) == ".gzip") {
            uploads.push_back(name);
        }
    }
    // The old file and the killed run's new file must both be whole ".gzip" uploads.
    ASSERT_EQ(uploads.size(), 2u);
    for (const std::string& name : uploads) {
        if (name != "ZEMOLD.tmp.gzip") {
            EXPECT_EQ(ReferenceDecipher(mSpool + name, mRoot / "new.xml"), 0) << "the new file is whole";
        }
    }
    EXPECT_TRUE(Deliver());
    // Three calls: the old file, the killed run's scan and this run's scan, oldest first.
    EXPECT_EQ(mServer.files.size(), 3u);
    EXPECT_EQ(mServer.files[0], "T0xE");
}

TEST_F(ScanDataUploadTest, ADocumentWrittenElsewhereIsPackedSentAndRemoved) {
    WriteFile(mRoot / "doc.xml", "<scan/>");
    fs::create_symlink(mRoot / "doc.xml", mRoot / "link.xml");
    CScanDataUpload upload("k", Scan(), mSpool, mServer.Call());
    // A symlink and a missing path are refused; only a regular file is used.
    EXPECT_FALSE(upload.mblnUseDocument(mRoot / "link.xml"));
    EXPECT_FALSE(upload.mblnUseDocument(mRoot / "missing.xml"));
    ASSERT_TRUE(upload.mblnUseDocument(mRoot / "doc.xml"));
    upload.Start();
    upload.Stop(true);
    EXPECT_TRUE(upload.mblnSucceeded());
    // The supplied document is deleted once it has been packed and sent.
    EXPECT_FALSE(fs::exists(mRoot / "doc.xml"));
    ASSERT_EQ(mServer.files.size(), 1u);
    WriteFile(mRoot / "sent.b64", mServer.files[0]);
    ASSERT_EQ(ReferenceDecipher(mRoot / "sent.b64", mRoot / "sent.xml"), 0);
    EXPECT_EQ(ReadFile(mRoot / "sent.xml"), "<scan/>");
}

}  // namespace
