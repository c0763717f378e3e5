#pragma once

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/SWProgramLog.h"
#include "platform/tests/TempFolder.h"

// Installs a program log in a folder of its own (events up to level 1) for the life of a test, and reads
// back what was written.
class LogCapture {
  public:
    LogCapture() : mLog(std::make_shared<SWProgramLog>(mFolder.Path() + "/", "Test", 1)) {
        SWProgramLog::Install(mLog);
    }
    ~LogCapture() { SWProgramLog::Install(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Errors() { return Read(mLog->ErrorLogPath()); }
    std::string Events() { return Read(mLog->EventLogPath()); }
    std::string Both() { return Events() + Errors(); }

    static size_t Count(const std::string& text, const std::string& what) {
        size_t count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
            ++count;
        }
        return count;
    }

  private:
    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    TempFolder mFolder;
    std::shared_ptr<SWProgramLog> mLog;
};
