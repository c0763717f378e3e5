// Renders the log viewer's window into a PNG file, on a machine of its own in a temporary folder holding a
// few made-up logs, so nothing of this machine's logs shows:
//   zemlogview_screenshots <output folder>

#include <QApplication>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "ZEM/LogViewer/CLogViewerFrame.h"
#include "common/ZEMProductNames.h"
#include "tests/support/QtWaitFor.h"
#include "tests/support/Screenshots.h"

namespace {

// Writes each line followed by CR LF, in binary mode so the stream adds no line-end translation of
// its own; count must not exceed the array's length, and a count of 0 leaves an empty file.
void WriteLog(const std::filesystem::path& file, const char* const lines[], size_t count) {
    std::ofstream out(file, std::ios::binary);
    for (size_t i = 0; i < count; ++i) {
        out << lines[i] << "\r\n";
    }
}

// Each line is a time stamp, a tab, then the writing method and its message.
const char* const kEvents[] = {
    "Dec 12, 2026 09:00:02\tCSiteAgent::mlngStartServiceCode - ZEMENGINE service starting, version 2.0.1.0",
    "Dec 12, 2026 09:00:02\tCSiteAgent::mLoadSettings - Logging level 1, site 1042",
    "Dec 12, 2026 09:30:00\tCSiteAgentThread::mRunScanCycle - Full scan started",
    "Dec 12, 2026 09:30:00\tCScheduleThread::Run - 254 addresses in 1 range, 25 scan threads",
    "Dec 12, 2026 09:30:09\tCScheduleThread::Run - 10.20.0.21 scanned: HP LaserJet M507, 48213 pages",
    "Dec 12, 2026 09:30:11\tCScheduleThread::Run - 10.20.0.34 scanned: Canon iR-ADV C5535, 231877 pages",
    "Dec 12, 2026 09:30:12\tCScheduleThread::Run - 10.20.0.57 scanned: Xerox VersaLink C405, 19044 pages",
    "Dec 12, 2026 09:30:14\tCSiteAgentThread::mRunScanCycle - Full scan finished: 3 devices, 251 without a printer",
    "Dec 12, 2026 09:30:15\tCScanDataUpload::Run - Scan file 20261212093014.zem delivered",
    "Dec 12, 2026 10:30:00\tCSiteAgentThread::mRunScanCycle - Quick scan started",
    "Dec 12, 2026 10:30:04\tCSiteAgentThread::mRunScanCycle - Quick scan finished: 3 devices",
};
const char* const kErrors[] = {
    "Dec 12, 2026 09:30:10\tCKRLuaScanEngine::mintScanDevice - 10.20.0.40: SNMP time-out",
};

}  // namespace

int main(int argc, char** argv) {
    return RunScreenshots(
        argc, argv, "zemlogview_screenshots <output folder>",
        [](const std::filesystem::path& machine, const std::filesystem::path& output) {
            // create_directories builds every missing folder down to Logs and throws if it cannot.
            const std::filesystem::path logs = machine / "common" / LogFileList::kSubPath;
            std::filesystem::create_directories(logs);
            // A log's file name is the program's log name plus "_Event.log" or "_Error.log".
            const std::string engine = ZEMProductNames::kEngineLog;
            WriteLog(logs / (engine + "_Event.log"), kEvents, std::size(kEvents));
            WriteLog(logs / (engine + "_Error.log"), kErrors, std::size(kErrors));
            const char* const updater[] = {
                "Dec 12, 2026 08:00:00\tCUpdaterWatcher::mCheck - No update available"};
            WriteLog(logs / (std::string(ZEMProductNames::kUpdaterLog) + "_Event.log"), updater, 1);
            const char* const helper[] = {"Dec 01, 2026 03:10:44\tCUpdateHelper::Run - Reinstalled 2.0.1.0"};
            WriteLog(logs / (std::string(ZEMProductNames::kUpdateHelperLog) + "_Event.log"), helper, 1);

            // The frame lists the log files when it is built, so all four logs must be written
            // before this line.
            CLogViewerFrame frame;
            frame.resize(1000, 420);
            QTreeWidget* tree = frame.Tree();
            // The service's event log, shown.
            tree->setCurrentItem(tree->topLevelItem(0)->child(1));
            // Selecting starts a read on another thread, and the view stays empty until it ends;
            // if the wait fails, && skips the screenshot.
            return QtWaitFor([&] { return !frame.Reading(); }) &&
                   SaveScreenshot(frame, output / "zemlogview-main.png");
        });
}
