#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "ScanEngine/CKRScriptSnapshot.h"
#include "ScanEngine/IKRSNMP.h"

// True once a deadline is set and has passed; a default time point means no deadline.
inline bool KRDeadlinePassed(std::chrono::steady_clock::time_point deadline) {
    return deadline != std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() >= deadline;
}

// What the device script of one address may reach of its engine. The engine hands it to its script runner
// for one run, and the runner to the scripts' native functions, so neither calls back into the engine: the
// engine's steps stay its own.
struct KRDeviceScriptContext {
    // The session as identification left it, with the request time-out of the printer check; null when the
    // engine has none.
    IKRSNMP* Session = nullptr;
    std::string DatabasePath;
    std::string ScriptFolder;  // empty: no loose scripts
    // The scripts of the scan run; null: the runner reads the folder and the database itself.
    KRScriptSnapshotPtr Scripts;
    // The engine's log: it adds the address and cuts long messages. Absent: nothing is logged.
    std::function<void(int level, const std::string& message)> LogSink;
    // The owner's answer to a script's progress report, true meaning "cancel the scan". Absent: false.
    std::function<bool(int32_t progress)> ProgressSink;
    // When the address runs out of time; the default time point means no limit.
    std::chrono::steady_clock::time_point Deadline{};

    void mLogText(int level, const std::string& message) const {
        if (LogSink) {
            LogSink(level, message);
        }
    }
    bool mblnReportProgress(int32_t progress) const { return ProgressSink && ProgressSink(progress); }
    bool mblnTimeLimitPassed() const { return KRDeadlinePassed(Deadline); }
};
